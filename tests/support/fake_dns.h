// A fake name server on port 53 of a loopback address, and private resolver files, for tests
// that look names up.
//
// Port 53 is only ever bound inside a network namespace of the test's own (the sandbox's, or
// the one run_isolated makes), never in the machine's.
#pragma once
#include <netinet/in.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace fake::dns {

enum class Mode {
    silent,     // reads every query over UDP and TCP and never answers
    truncated,  // answers over UDP with the truncated bit and no records, then holds the
                // TCP connection the resolver opens, reading and never answering
    answer,     // answers every A query with the addresses given, over UDP and TCP
    truncated_then_answer,  // answers over UDP with the truncated bit and no records, and
                            // over TCP as answer does
    cname,      // answers every A query with a CNAME from the name asked for to
                // alias.test, an A record of 10.9.9.9 for the name asked for after it
                // (no longer the name sought), then alias.test's A records: the addresses given
    cname_only, // answers every A query with the CNAME to alias.test alone, no address
    servfail,   // answers every query with SERVFAIL and no records
    refused,    // answers every query with REFUSED and no records
    nxdomain,   // answers every query with "no such name"
    no_records, // answers every query with success and no records
    tcp_only,   // reads every query over UDP and never answers; over TCP as answer does
};
// In every mode that answers, a UDP reply over 512 bytes (or the server's udp_limit) goes out
// truncated, without records, as a real server sends it; over TCP it goes out whole.

// Reads "silent", "truncated", "answer", "truncated-then-answer", "cname", "cname-only", "servfail",
// "refused", "nxdomain", "no-records" or "tcp-only". Returns false for anything else.
bool parse_mode(const std::string& text, Mode& mode);

struct Server {
    std::string address = "127.0.0.1";  // where it listens: any loopback address, IPv4 or IPv6
    Mode mode = Mode::answer;
    std::vector<in_addr> addresses;      // what an answer gives, in this order
    struct Name {
        std::string name;                // as asked, letters in lower case, no final dot
        Mode mode = Mode::answer;
        std::vector<in_addr> addresses;  // when not empty, in place of the server's
        std::size_t padding = 0;         // bytes of a TXT record for the name before its addresses
    };
    std::vector<Name> names;             // names answered otherwise than the server's mode says
    int delay_ms = 0;                    // every UDP reply waits this long first
    std::size_t udp_limit = 512;         // longer UDP replies go out truncated
};

// Binds 127.0.0.1:53 over UDP and TCP, then serves in a child process of its own and
// returns its pid, or -1 when the ports cannot be had. The caller gets control back only
// once both sockets are bound, so a lookup that follows cannot miss the server. With
// die_with_parent, the server is killed when the thread that started it ends.
pid_t start(Mode mode, const std::vector<in_addr>& addresses, bool die_with_parent);
// The same for a server of any address and behaviour.
pid_t start(const Server& server, bool die_with_parent);

// Files that stand at /etc/hosts, /etc/resolv.conf and /etc/nsswitch.conf for run_isolated.
struct ResolverFiles {
    std::string hosts = "127.0.0.1\tlocalhost\n";
    std::string resolv_conf = "nameserver 127.0.0.1\n";
    std::string nsswitch_conf = "hosts: files dns\n";
    std::string host_name;  // when not empty, the host name in a UTS namespace of its own
};

// Runs body in a child process with private mount and network namespaces: the files above
// over the machine's, and a network with only loopback up. Returns the body's result, or
// -1 when the set-up failed or the child had not ended after timeout_ms (it is then killed).
// Failures of gtest checks inside body are printed by the child: return
// ::testing::Test::HasFailure() from it.
int run_isolated(const ResolverFiles& files, const std::function<int()>& body, int timeout_ms);

}  // namespace fake::dns
