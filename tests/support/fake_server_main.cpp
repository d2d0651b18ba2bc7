// ddnsd-fake-server: a local update server to try a ddnsd configuration against, by hand or in the demo.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include "tests/support/fake_server.h"

namespace {

constexpr const char* kUsage =
    "usage: ddnsd-fake-server [--port N] [--key K] [--code C] [--address A]\n"
    "\n"
    "A stand-in for the update server on 127.0.0.1. It prints the port it listens on and\n"
    "every request it receives, and answers each one in the request's own mode: plain when\n"
    "the body is XML text, scrambled (with --key) otherwise. Stop it with Ctrl-C.\n"
    "\n"
    "  --port N     listen on port N (default: a free port the kernel picks)\n"
    "  --key K      the DATA_KEY of the ddnsd configuration (32 lowercase hex digits),\n"
    "               needed to read scrambled requests and to scramble the answers\n"
    "  --code C     the result code to answer with (default 0, success)\n"
    "  --address A  the address to report (default 203.0.113.10)\n";

constexpr std::string_view kXmlStart = "<?xml";
constexpr std::string_view kHeaderEnd = "\r\n\r\n";
constexpr std::size_t kRawShown = 48;

struct Options {
    std::uint16_t port = 0;
    std::string key;
    std::string code = "0";
    std::string address = "203.0.113.10";
};

std::atomic<unsigned> request_count{0};

bool parse_port(std::string_view text, std::uint16_t& port)
{
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value > 65535)
        return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

// Returns 0 to go on, 1 for a usage error, 2 after --help.
int parse_options(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h")
            return 2;
        if (i + 1 >= argc) {
            std::fprintf(stderr, "ddnsd-fake-server: %s needs a value\n", argv[i]);
            return 1;
        }
        const char* value = argv[++i];
        if (arg == "--port") {
            if (!parse_port(value, options.port)) {
                std::fprintf(stderr, "ddnsd-fake-server: --port %s is not a number from 0 to 65535\n", value);
                return 1;
            }
        } else if (arg == "--key") {
            options.key = value;
        } else if (arg == "--code") {
            options.code = value;
        } else if (arg == "--address") {
            options.address = value;
        } else {
            std::fprintf(stderr, "ddnsd-fake-server: unknown option %s\n", argv[i - 1]);
            return 1;
        }
    }
    return 0;
}

// Prints text line by line, indented, with carriage returns dropped and other control
// bytes shown as \xNN, so a scrambled or broken body cannot upset the terminal. With
// one_line, line ends are shown as bytes too.
void print_text(std::string_view text, bool one_line = false)
{
    std::string line = "    ";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n' && !one_line) {
            std::printf("%s\n", line.c_str());
            line = "    ";
        } else if (c == '\r' && !one_line) {
        } else if (byte < 0x20 || byte >= 0x7f) {
            char hex[8];
            const int n = std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            if (n > 0 && static_cast<std::size_t>(n) < sizeof hex)
                line += hex;
        } else {
            line += c;
        }
    }
    if (line.size() > 4)
        std::printf("%s\n", line.c_str());
}

std::string answer_request(std::string_view request, const Options& options)
{
    const unsigned number = ++request_count;
    const std::size_t header_end = request.find(kHeaderEnd);
    const std::string_view header =
        header_end == std::string_view::npos ? request : request.substr(0, header_end + 2);
    const std::string_view body =
        header_end == std::string_view::npos ? std::string_view{} : request.substr(header_end + kHeaderEnd.size());
    const std::string body_answer = fake::result_body(options.code, options.address);

    const bool plain = body.starts_with(kXmlStart);
    std::printf("request %u: %s mode, %zu bytes (header %zu, body %zu)\n", number,
                plain ? "plain" : "scrambled", request.size(), header.size(), body.size());
    print_text(header);

    std::printf("\n");

    std::string answer;
    if (plain) {
        print_text(body);
        answer = fake::plain_answer(body_answer);
    } else if (options.key.empty()) {
        print_text(body);
        std::printf("  the body is scrambled, but no --key was given: answering in plain text,\n"
                    "  which ddnsd cannot read in scrambled mode\n");
        answer = fake::plain_answer(body_answer);
    } else {
        const std::string restored = fake::xor_with_key(body, options.key);
        std::printf("  body as it arrived (first %zu bytes):\n", std::min(body.size(), kRawShown));
        print_text(body.substr(0, kRawShown), true);
        std::printf("  body restored with --key:\n");
        print_text(restored);
        if (!std::string_view{restored}.starts_with(kXmlStart))
            std::printf("  the body does not restore to XML: ddnsd's DATA_KEY is not this --key\n");
        answer = fake::scrambled_answer(body_answer, options.key);
    }
    std::printf("  answered (%s): <Result>%s</Result> <UserIP>%s</UserIP>\n",
                plain || options.key.empty() ? "plain" : "scrambled", options.code.c_str(),
                options.address.c_str());
    std::fflush(stdout);
    return answer;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    switch (parse_options(argc, argv, options)) {
    case 0:
        break;
    case 2:
        std::fputs(kUsage, stdout);
        return 0;
    default:
        std::fputs(kUsage, stderr);
        return 2;
    }

    // Blocked before the server's thread starts, so only sigwait below sees them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGHUP);
    (void)::pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    try {
        fake::Scenario scenario;
        scenario.respond = [&options](std::string_view request) { return answer_request(request, options); };
        fake::Server server(std::move(scenario), options.port);
        std::printf("ddnsd-fake-server: listening on 127.0.0.1 port %u\n", static_cast<unsigned>(server.port()));
        std::fflush(stdout);
        int received = 0;
        (void)::sigwait(&stop_signals, &received);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ddnsd-fake-server: cannot listen on 127.0.0.1 port %u: %s\n",
                     static_cast<unsigned>(options.port), error.what());
        return 1;
    }
    std::printf("ddnsd-fake-server: stopped after %u requests\n", request_count.load());
    return 0;
}
