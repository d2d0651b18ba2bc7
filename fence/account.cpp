// Finds the uid and gid that -u USER[:GROUP] names in the passwd and group files.
#include "fence/account.h"

#include <charconv>
#include <cstring>
#include <string_view>

#include "base/file_lines.h"

namespace {

// The field of a colon-separated line at index, or false when the line has fewer.
bool field(std::string_view line, int index, std::string_view& out)
{
    for (int i = 0; i < index; ++i) {
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            return false;
        line.remove_prefix(colon + 1);
    }
    // Taken apart by hand: substr checks its position with an exception.
    const std::size_t end = line.find(':');
    out = std::string_view{line.data(), end == std::string_view::npos ? line.size() : end};
    return true;
}

// An id written in decimal; (id_t)-1 stands for "no change" in the set*id calls, never an id.
bool id_of(std::string_view text, unsigned& out)
{
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return !text.empty() && ec == std::errc{} && ptr == end && out != static_cast<unsigned>(-1);
}

bool all_digits(std::string_view text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The first line of path that names name (or, when name is empty, whose id is id): its id,
// and for a user (gid not null) the group's id from the same line.
bool find_line(const char* path, std::string_view name, unsigned& id, unsigned* gid)
{
    FileLines lines{path};
    for (std::string_view line; lines.next(line);) {
        std::string_view found, id_text, gid_text;
        unsigned line_id = 0;
        if (!field(line, 0, found) || !field(line, 2, id_text) || !id_of(id_text, line_id) ||
            (name.empty() ? line_id != id : found != name))
            continue;
        if (gid != nullptr && !(field(line, 3, gid_text) && id_of(gid_text, *gid)))
            continue;
        id = line_id;
        return true;
    }
    return false;
}

int refuse(TextOut& problem, const char* what, std::string_view name)
{
    problem.text(what).text(" '").text(name).text("'");
    return 1;
}

}  // namespace

bool id_is_named(const char* path, unsigned id)
{
    return find_line(path, {}, id, nullptr);
}

int find_account(const char* form, Account& out, TextOut& problem, const char* passwd_path, const char* group_path)
{
    const std::string_view whole{form};
    const std::size_t colon = whole.find(':');
    const bool has_group = colon != std::string_view::npos;
    const std::string_view user{whole.data(), has_group ? colon : whole.size()};
    const std::string_view group = has_group ? std::string_view{whole.data() + colon + 1, whole.size() - colon - 1}
                                             : std::string_view{};
    if (user.empty() || (has_group && (group.empty() || group.find(':') != std::string_view::npos)))
        return refuse(problem, "not a user or user:group", whole);

    unsigned uid = 0;
    unsigned gid = 0;
    if (all_digits(user)) {
        if (!id_of(user, uid))
            return refuse(problem, "not a user id", user);
        // The user's own group, if the passwd file knows the number; else the same number.
        if (!find_line(passwd_path, {}, uid, &gid))
            gid = uid;
    } else if (!find_line(passwd_path, user, uid, &gid)) {
        return refuse(problem, "unknown user", user);
    }
    if (has_group) {
        if (all_digits(group)) {
            if (!id_of(group, gid))
                return refuse(problem, "not a group id", group);
        } else if (!find_line(group_path, group, gid, nullptr)) {
            return refuse(problem, "unknown group", group);
        }
    }
    out.uid = static_cast<uid_t>(uid);
    out.gid = static_cast<gid_t>(gid);
    return 0;
}
