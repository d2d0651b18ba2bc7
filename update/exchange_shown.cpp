// Shows the request and the answer of one exchange, bounded and escaped, for a user who
// asks why the server said no. Fixed buffers only: it runs inside the exchange.
#include "update/exchange_shown.h"

#include <sys/uio.h>

#include <array>

#include "base/bounded_write.h"
#include "base/text.h"
#include "base/text_out.h"
#include "update/answer.h"

namespace {

// Standard error may be a pipe nobody reads: a line waits no longer than a record does.
constexpr int kWaitMs = 100;
// A shown line is cut after this many characters and goes on in the next, so that a line
// of escapes still fits its buffer.
constexpr std::size_t kShownWidth = 120;
constexpr std::size_t kLineBuffer = kShownWidth + 16;
constexpr std::string_view kMask = "********";

// Every line shown goes out here, whole or not at all.
void show(int out, std::string_view line)
{
    if (out < 0)
        return;
    iovec part{const_cast<char*>(line.data()), line.size()};
    (void)writev_within(out, &part, 1, kWaitMs, kWaitMs);
}

void show_heading(int out, TextOut& heading) { show(out, heading.text("\n").view()); }

// Lays bytes out in lines led by lead: a newline ends a line, a carriage return, a tab, a
// backslash and every other byte outside printable ASCII are written as C escapes, and each
// secret is written as the mask.
class Shower {
public:
    Shower(int out, std::string_view lead, Secrets secrets) : out_(out), lead_(lead), secrets_(secrets) {}

    void bytes(std::string_view text)
    {
        for (std::size_t i = 0; i < text.size();) {
            if (const std::size_t n = secret_at(part(text, i)); n > 0) {
                put(kMask);
                i += n;
                continue;
            }
            byte(text[i++]);
        }
    }

    // Ends the last line, if it has begun.
    void finish()
    {
        if (!line_.view().empty())
            flush();
    }

private:
    std::size_t secret_at(std::string_view text) const
    {
        for (const std::string_view secret : {secrets_.password, secrets_.key}) {
            if (!secret.empty() && text.starts_with(secret))
                return secret.size();
        }
        return 0;
    }

    void byte(char c)
    {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\n') {
            if (line_.view().empty())
                put("");
            flush();
        } else if (c == '\r') {
            put("\\r");
        } else if (c == '\t') {
            put("\\t");
        } else if (c == '\\') {
            put("\\\\");
        } else if (u < 0x20 || u >= 0x7f) {
            std::array<char, 8> hex{};
            TextOut escape{hex};
            put(escape.text("\\x").digits(u, 16, 2).view());
        } else {
            put({&c, 1});
        }
    }

    void put(std::string_view text)
    {
        if (line_.view().empty())
            line_.text(lead_);
        if (line_.view().size() + text.size() > kShownWidth) {
            // Cut here; the backslash at the end says the line goes on.
            line_.text("\\");
            flush();
            line_.text(lead_);
        }
        line_.text(text);
    }

    void flush()
    {
        show(out_, line_.text("\n").view());
        line_ = TextOut{buf_};
    }

    int out_;
    std::string_view lead_;
    Secrets secrets_;
    std::array<char, kLineBuffer> buf_{};
    TextOut line_{buf_};
};

void show_bytes(int out, std::string_view lead, std::string_view text, Secrets secrets)
{
    Shower shower{out, lead, secrets};
    shower.bytes(text);
    shower.finish();
}

}  // namespace

void show_request(int out, const RequestFields& fields, PayloadMode mode, Secrets secrets)
{
    if (out < 0)
        return;
    // The password's place holds as many stars, so the length and the header are as sent.
    std::array<char, kMaxPassword> stars{};
    stars.fill('*');
    RequestFields masked = fields;
    masked.password = part({stars.data(), stars.size()}, 0, fields.password.size());
    Request shown;
    std::array<char, kMessageSize> buf{};
    TextOut heading{buf};
    heading.text("ddnsd: request sent");
    if (build_request(masked, PayloadMode::plain, shown) != 0) {
        show_heading(out, heading.text(", which cannot be shown"));
        return;
    }
    heading.text(" (").number(static_cast<long long>(shown.size)).text(" bytes");
    if (mode == PayloadMode::scrambled)
        heading.text("; the body went scrambled with DATA_KEY and is shown as it was before");
    show_heading(out, heading.text("):"));
    show_bytes(out, "> ", shown.view(), secrets);
}

void show_answer(int out, PayloadMode mode, std::span<const char> received, Secrets secrets)
{
    if (out < 0)
        return;
    const std::string_view all{received.data(), received.size()};
    std::array<char, kMessageSize> buf{};
    TextOut heading{buf};
    heading.text("ddnsd: answer received (").number(static_cast<long long>(all.size())).text(" bytes");
    // The marker is looked for as the exchange looks: in the text before any zero byte.
    const std::string_view text_part = part(all, 0, all.find('\0'));
    const std::size_t marker =
        mode == PayloadMode::scrambled ? text_part.find(kScrambledMarker) : std::string_view::npos;
    if (marker == std::string_view::npos) {
        show_heading(out, heading.text("):"));
        show_bytes(out, "< ", all, secrets);
        if (mode == PayloadMode::scrambled)
            show_heading(out, TextOut{buf}.text("ddnsd: nothing to restore: the answer has no line \"Content-Type: "
                                                  "text/html\" followed by the empty line"));
        return;
    }
    const std::size_t header = marker + kScrambledMarker.size();
    heading.text("; after the header, ").number(static_cast<long long>(all.size() - header));
    show_heading(out, heading.text(" scrambled bytes, shown restored below):"));
    show_bytes(out, "< ", part(all, 0, header), secrets);

    std::array<char, kAnswerSize> restored{};
    const std::string_view text = answer_text(mode, received, secrets.key, restored);
    TextOut restored_heading{buf};
    restored_heading.text("ddnsd: answer restored (").number(static_cast<long long>(text.size()));
    show_heading(out, restored_heading.text(" bytes):"));
    show_bytes(out, "< ", text, secrets);
}
