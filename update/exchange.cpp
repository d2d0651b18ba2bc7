// Runs one update exchange and writes a record for each step and its outcome.
#include "update/exchange.h"

#include <signal.h>
#include <sys/socket.h>

#include <array>
#include <cstring>

#include "config/settings.h"
#include "log/activity_log.h"
#include "base/signals.h"
#include "base/text_out.h"
#include "base/unique_fd.h"
#include "update/answer.h"
#include "update/connection.h"
#include "update/exchange_shown.h"
#include "log/failure_records.h"
#include "update/request.h"
#include "lookup/resolver.h"
#include "update/settings_check.h"

namespace {

constexpr std::size_t kRecordSize = kReportRecordSize;

// Writes the failure record that ends the exchange and ends report with it.
ExchangeReport& write_last(ExchangeReport& report, ExchangeOutcome outcome, const char* text)
{
    (void)TextOut{report.record}.text(text);
    write_log(text, RecordKind::failure);
    report.outcome = outcome;
    return report;
}

// A stray alarm must not end the daemon; every wait goes on by itself after an interruption.
void install_handler()
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    (void)::sigaction(SIGALRM, &action, nullptr);
}

// Writes a record laid out in out, unless it did not fit.
void write_record(const TextOut& out, RecordKind kind)
{
    if (!out.cut())
        write_log(out.c_str(), kind);
}

RequestFields request_fields()
{
    return {DDNS_ZUNA_USER, DDNS_ZUNA_PWD, SCRIPT_NAME, DDNS_SERVER,
            DATA_KEY != nullptr ? DATA_KEY : ""};
}

// Reads the result code and the address out of the answer and reports them.
ExchangeReport& report_answer(PayloadMode mode, std::span<const char> received, ExchangeReport& report)
{
    std::array<char, kAnswerSize> restored{};
    const std::string_view text =
        answer_text(mode, received, DATA_KEY != nullptr ? DATA_KEY : "", restored);

    const std::optional<int> code = read_result_code(text);
    if (!code)
        return write_last(report, ExchangeOutcome::rejected, kNoResultRecord);
    // An error code is reported, but the address the server gives is still taken.
    std::array<char, kRecordSize> result{};
    TextOut result_record{result};
    result_record.text("Result Value : ").number(*code).text(*code != 0 ? " Error!\n" : "\n");
    write_record(result_record, *code != 0 ? RecordKind::failure : RecordKind::step);

    const Address address = read_address(text);
    if (address.status == AddressStatus::missing)
        return write_last(report, ExchangeOutcome::rejected, kNoAddressRecord);
    if (address.status == AddressStatus::bad)
        return write_last(report, ExchangeOutcome::rejected, kBadAddressRecord);
    TextOut success{report.record};
    success.text("Update IP =  ").text(address.text.data()).text("; UP Success!\n");
    if (success.cut())
        report.record[0] = '\0';
    else
        write_log(success.c_str(), RecordKind::step);
    report.address = address.text;
    report.outcome = *code == 0 ? ExchangeOutcome::updated : ExchangeOutcome::updated_with_error_code;
    return report;
}

// A step that failed because a stop was asked for is not the server's fault: no record.
ExchangeReport& failed(ExchangeReport& report, ExchangeOutcome outcome, const char* record)
{
    if (stop_signal() != 0) {
        report.outcome = ExchangeOutcome::stopped;
        return report;
    }
    return write_last(report, outcome, record);
}

}  // namespace

void handler(int /*signal_number*/) {}

ExchangeReport run_exchange(int shown_to)
{
    ExchangeReport report;
    // Nothing absent or too long is ever formatted, whatever start-up let through.
    if (check_settings(-1) != 0)
        return write_last(report, ExchangeOutcome::config_error, kConfigErrorRecord);
    const PayloadMode mode = payload_mode();
    UniqueFd sock{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    install_handler();

    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port_number(PORT));
    if (resolve_server(DDNS_SERVER, server.sin_addr, kLookupSeconds) != 0) {
        if (lookup_refused != nullptr && stop_signal() == 0) {
            std::array<char, kRecordSize> line{};
            TextOut refused{line};
            if (!refused.text("Name lookup may not read ").text(lookup_refused).text("\n").cut())
                write_log(line.data(), RecordKind::failure);
        }
        return failed(report, ExchangeOutcome::not_reached, kUnresolvedRecord);
    }
    write_log("Set Server IP OK!\n");

    Request request;
    if (build_request(request_fields(), mode, request) != 0)
        return write_last(report, ExchangeOutcome::config_error, kConfigErrorRecord);
    if (connect_within(sock.get(), server, kStepSeconds) != 0) {
        sock.reset();
        return failed(report, ExchangeOutcome::not_reached, kNoConnectRecord);
    }
    write_log("Connect DDNS Server OK.\n");

    if (send_within(sock.get(), request.view(), kStepSeconds) != 0) {
        sock.reset();
        return failed(report, ExchangeOutcome::broken_off, kSendErrorRecord);
    }
    write_log("Send Data OK.\n");
    const Secrets secrets{DDNS_ZUNA_PWD, DATA_KEY != nullptr ? DATA_KEY : ""};
    show_request(shown_to, request_fields(), mode, secrets);

    std::array<char, kAnswerSize> received{};
    const ssize_t n = receive_within(sock.get(), received, kStepSeconds);
    sock.reset();
    if (n < 0)
        return failed(report, ExchangeOutcome::broken_off, kReceiveErrorRecord);
    write_log("Receive Data OK.\n");
    const std::span<const char> answer = std::span<const char>(received).first(static_cast<std::size_t>(n));
    show_answer(shown_to, mode, answer, secrets);
    return report_answer(mode, answer, report);
}

int UPDDNS_ZUNA()
{
    const ExchangeOutcome outcome = run_exchange().outcome;
    return outcome == ExchangeOutcome::updated || outcome == ExchangeOutcome::updated_with_error_code ? 0 : 1;
}
