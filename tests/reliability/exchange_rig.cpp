// The in-process rig behind the hostile-peer and soak tests and the exchange benchmark.
#include "tests/reliability/exchange_rig.h"

#include <unistd.h>

#include <stdexcept>

#include "config/conf_reader.h"
#include "config/settings.h"

namespace rig {

// The body runs before log_ is destroyed, so the settings are cleared first.
Rig::~Rig() { clear_settings(); }

void Rig::configure(PayloadMode mode, std::uint16_t port)
{
    std::string conf = "DDNS_ZUNA_USER alice\nDDNS_ZUNA_PWD s3cret\nDDNS_SERVER 127.0.0.1\n"
                       "SCRIPT_NAME /ddns/update\nPORT " +
                       std::to_string(port) + "\n";
    if (mode == PayloadMode::scrambled)
        conf += "DATA_TYPE Encrypt\nDATA_KEY " + std::string(kKey) + "\n";
    else
        conf += "DATA_TYPE Plain\n";
    const std::string path = log_.dir().write("ddns.conf", conf);
    // Tests configure one Rig many times, and the plain file has no DATA_KEY line, so without this
    // a key from an earlier scrambled call could linger into a plain exchange.
    clear_settings();
    if (read_conf_file(path.c_str()) != 0)
        throw std::runtime_error("cannot read " + path);
}

}  // namespace rig
