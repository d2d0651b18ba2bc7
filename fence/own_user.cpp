// Finds the daemon's own system user, or the free id a root daemon runs as without one.
#include "fence/own_user.h"

#include "fence/id_map.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace {

// Where the walk for a free id starts, and how far it goes: a range with that many ids
// named would be a machine that names ids at random.
constexpr unsigned kFreeIdLooks = 64;

unsigned first_look()
{
    std::uint32_t hash = 2166136261U;  // FNV-1a, 32 bits
    for (const char c : std::string_view{kOwnUser}) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619U;
    }
    return hash % (kFreeIdLast - kFreeIdFirst + 1);
}

[[nodiscard]] int find_free_id(unsigned& id, const IdFiles& files)
{
    const unsigned span = kFreeIdLast - kFreeIdFirst + 1;
    const unsigned start = first_look();
    for (unsigned look = 0; look < kFreeIdLooks; ++look) {
        id = kFreeIdFirst + (start + look) % span;
        if (!id_is_named(files.passwd, id) && !id_is_named(files.group, id) && id_is_mapped(files.uid_map, id) &&
            id_is_mapped(files.gid_map, id))
            return 0;
    }
    return 1;
}

void say(int fd, TextOut& message)
{
    message.text("create the system user (installing the package makes it) or name one with -u (-u root keeps "
                 "root on purpose)\n");
    (void)write_message(fd, message);
}

}  // namespace

int find_own_user(Account& out, TextOut& name, int warn_fd, const IdFiles& files)
{
    std::array<char, kMessageSize> buf{};
    TextOut ignored{buf};
    if (find_account(kOwnUser, out, ignored, files.passwd, files.group) == 0) {
        name.text(kOwnUser);
        return 0;
    }
    TextOut message{buf};
    message.text("ddnsd: ");
    if (!maps_more_than_root(files.uid_map) || !maps_more_than_root(files.gid_map)) {
        message.text("warning: no user ").text(kOwnUser).text(": this user namespace has no id but 0, so the daemon ");
        say(warn_fd, message.text("keeps the ids of the user who made it; "));
        return 2;
    }
    unsigned id = 0;
    if (find_free_id(id, files) != 0) {
        message.text("no user ").text(kOwnUser).text(" and no free id from ").number(kFreeIdFirst);
        say(warn_fd, message.text(" on: "));
        return 1;
    }
    out = Account{static_cast<uid_t>(id), static_cast<gid_t>(id)};
    name.digits(id, 10);
    message.text("warning: no user ").text(kOwnUser).text(": the daemon runs as uid and gid ").digits(id, 10);
    say(warn_fd, message.text(", which nothing on this system names; "));
    return 0;
}
