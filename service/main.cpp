// ddnsd: reads /etc/ddns.conf, detaches, and reports to the update server every 40 seconds.
#include <cstdio>

#include "config/conf_mode.h"
#include "config/conf_reader.h"
#include "service/daemon.h"
#include "service/update_loop.h"
#include "update/settings_check.h"

int main()
{
    if (read_conf() != 0)
        return 1;
    (void)warn_about_conf_mode(kConfPath, stderr);
    (void)warn_about_port(stderr);
    // A daemon that would fail every cycle should say why now, on the terminal.
    if (check_settings(stderr) != 0)
        return 1;
    std::fflush(nullptr);
    init_daemon();
    run_update_loop();
}
