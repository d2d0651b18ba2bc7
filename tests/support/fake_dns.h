// A fake name server on 127.0.0.1 port 53, and private resolver files, for tests that look names up.
//
// Port 53 is only ever bound inside a network namespace of the test's own (the sandbox's, or
// the one run_isolated makes), never in the machine's.
#pragma once
#include <netinet/in.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace fake::dns {

enum class Mode {
    silent,     // reads every query over UDP and TCP and never answers
    truncated,  // answers over UDP with the truncated bit and no records, then holds the
                // TCP connection the resolver opens, reading and never answering
    answer,     // answers every A query with the addresses given, over UDP and TCP
    slow_answer,  // as answer, each answer 300 ms after its query: a wait that the
                  // answer ends is surely under way before it comes
    truncated_then_answer,  // answers over UDP with the truncated bit and no records, and
                            // over TCP as answer does
    cname,      // answers every A query with a CNAME from the name asked for to
                // alias.test, an A record of 10.9.9.9 for the name asked for after it
                // (no longer the name sought), then alias.test's A records: the addresses given
};

// Reads "silent", "truncated", "answer", "slow-answer", "truncated-then-answer" or "cname". Returns false for anything else.
bool parse_mode(const std::string& text, Mode& mode);

// Binds 127.0.0.1:53 over UDP and TCP, then serves in a child process of its own and
// returns its pid, or -1 when the ports cannot be had. The caller gets control back only
// once both sockets are bound, so a lookup that follows cannot miss the server. With
// die_with_parent, the server is killed when the thread that started it ends.
pid_t start(Mode mode, const std::vector<in_addr>& addresses, bool die_with_parent);

// Files that stand at /etc/hosts, /etc/resolv.conf and /etc/nsswitch.conf for run_isolated.
struct ResolverFiles {
    std::string hosts = "127.0.0.1\tlocalhost\n";
    std::string resolv_conf = "nameserver 127.0.0.1\n";
    std::string nsswitch_conf = "hosts: files dns\n";
};

// Runs body in a child process with private mount and network namespaces: the files above
// over the machine's, and a network with only loopback up. Returns the body's result, or
// -1 when the set-up failed or the child had not ended after timeout_ms (it is then killed).
// Failures of gtest checks inside body are printed by the child: return
// ::testing::Test::HasFailure() from it.
int run_isolated(const ResolverFiles& files, const std::function<int()>& body, int timeout_ms);

}  // namespace fake::dns
