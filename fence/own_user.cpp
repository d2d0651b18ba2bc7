// Finds the daemon's own system user, or the free id a root daemon runs as without one.
#include "fence/own_user.h"

#include "base/message.h"
#include "fence/id_map.h"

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

constexpr const char* kWaysOut =
    "create the system user (installing the package makes it) or name one with -u (-u root keeps root on "
    "purpose)\n";

}  // namespace

int find_own_user(Account& out, TextOut& name, int warn_fd, const IdFiles& files)
{
    Message ignored;
    if (find_account(kOwnUser, out, ignored.out(), files.passwd, files.group) == 0) {
        name.text(kOwnUser);
        return 0;
    }
    if (!maps_more_than_root(files.uid_map) || !maps_more_than_root(files.gid_map)) {
        say(warn_fd, "ddnsd: warning: no user ", kOwnUser,
            ": this user namespace has no id but 0, so the daemon keeps the ids of the user who made it; ", kWaysOut);
        return 2;
    }
    unsigned id = 0;
    if (find_free_id(id, files) != 0) {
        say(warn_fd, "ddnsd: no user ", kOwnUser, " and no free id from ", kFreeIdFirst, " on: ", kWaysOut);
        return 1;
    }
    out = Account{static_cast<uid_t>(id), static_cast<gid_t>(id)};
    name.digits(id, 10);
    say(warn_fd, "ddnsd: warning: no user ", kOwnUser, ": the daemon runs as uid and gid ", id,
        ", which nothing on this system names; ", kWaysOut);
    return 0;
}
