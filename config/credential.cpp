// Finds the copy of the configuration systemd made for the unit's user.
#include "config/credential.h"

#include <unistd.h>

#include <array>
#include <string_view>

#include "base/environment.h"
#include "base/message.h"
#include "base/text_out.h"

namespace {

int refuse(const char* name, const char* why)
{
    say(STDERR_FILENO, "ddnsd: credential ", name, ": ", why, "\n");
    return 1;
}

}  // namespace

int credential_path(const char* name, std::span<char> out)
{
    const std::string_view given{name};
    // A credential is a file of that directory, never one reached through it.
    if (given.empty() || given == "." || given == ".." || given.find('/') != std::string_view::npos)
        return refuse(name, "not a credential's name");
    const char* directory = environment_value("CREDENTIALS_DIRECTORY");
    if (directory == nullptr || *directory == '\0')
        return refuse(name, "none were passed ($CREDENTIALS_DIRECTORY is not set: LoadCredential= in the unit sets it)");
    TextOut path{out};
    path.text(directory).text("/").text(given);
    return path.cut() ? refuse(name, "its path is too long") : 0;
}
