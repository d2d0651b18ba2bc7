// The real ddnsd's --once --verbose against the fake update server: what the user sees of
// the request and the answer on standard error, and that no secret reaches any output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fake_server.h"
#include "tests/support/sandbox.h"

namespace {

constexpr const char* kPassword = "Pw-7hX2q!vM";
constexpr const char* kKey = "e99a18c428cb38d5f260853678922e03";
const std::string P = "Run DDNS Update:  ";

// An answer without a result code, which ends in "Get Result Error!", echoing both secrets
// and carrying a control character and a tab.
const std::string kHeader = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n";
const std::string kBody = std::string("<Echo>") + kPassword + "</Echo>\x07\t<Key>" + kKey +
                          "</Key><Msg>no such user</Msg>\n";

const std::string kRequestShown =
    "> POST /ddns/update.php HTTP/1.1\\r\n"
    "> Host: 127.0.0.1\\r\n"
    "> Content-type: text/html;charset=gb2312\\r\n"
    "> Content-length: 206\\r\n"
    "> Connection: Close\\r\n"
    "> \\r\n"
    "> <?xml version=\"1.0\" encoding=\"GB2312\"?>\\r\n"
    "> <ELinkPacket>\\r\n"
    ">     <MsgType>ActiveTestReq</MsgType>\\r\n"
    ">     <Version>1.0</Version>\\r\n"
    ">     <UserName>carol</UserName>\\r\n"
    ">     <UserPwd>***********</UserPwd>\\r\n"
    "> </ELinkPacket>\\r\n";
const std::string kHeaderShown = "< HTTP/1.1 200 OK\\r\n< Content-Type: text/html\\r\n< \\r\n";
const std::string kBodyShown = "< <Echo>********</Echo>\\x07\\t<Key>********</Key><Msg>no such user</Msg>\n";

std::string conf(const std::string& data_type, std::uint16_t port)
{
    return "DDNS_ZUNA_USER carol\nDDNS_ZUNA_PWD " + std::string(kPassword) + "\nDATA_TYPE " + data_type +
           "\nDDNS_SERVER 127.0.0.1\nPORT " + std::to_string(port) + "\nSCRIPT_NAME /ddns/update.php\nDATA_KEY " +
           kKey + "\n";
}

TEST(VerboseOnceE2E, ShowsTheRequestAndTheAnswerWithTheSecretsMasked)
{
    struct Case {
        const char* data_type;
        std::string answer;
        std::string shown;  // standard error: what is shown and the failure record
    };
    const Case cases[] = {
        {"Plain", kHeader + kBody,
         "ddnsd: request sent (337 bytes):\n" + kRequestShown +
             "ddnsd: answer received (137 bytes):\n" + kHeaderShown + kBodyShown + P + "Get Result Error!\n"},
        {"Encrypt", kHeader + fake::xor_with_key(kBody, kKey),
         "ddnsd: request sent (337 bytes; the body went scrambled with DATA_KEY and is shown as it was "
             "before):\n" +
             kRequestShown +
             "ddnsd: answer received (137 bytes; after the header, 93 scrambled bytes, shown restored below):\n" +
             kHeaderShown + "ddnsd: answer restored (93 bytes):\n" + kBodyShown + P + "Get Result Error!\n"},
        // Without the marker nothing is restored, and the user is told why.
        {"Encrypt", "HTTP/1.1 502 Bad Gateway\r\n\r\n",
         "ddnsd: request sent (337 bytes; the body went scrambled with DATA_KEY and is shown as it was "
             "before):\n" +
             kRequestShown + "ddnsd: answer received (28 bytes):\n" +
             "< HTTP/1.1 502 Bad Gateway\\r\n< \\r\n" +
             "ddnsd: nothing to restore: the answer has no line \"Content-Type: text/html\" followed by the empty "
             "line\n" +
             P + "Get Result Error!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.substr(0, 24) + c.data_type);
        fake::Server server(fake::answering(c.answer));
        sandbox::Sandbox box;
        box.put_etc("ddns.conf", conf(c.data_type, server.port()));
        const sandbox::Outcome outcome = box.run({sandbox::ddnsd_path(), "--once", "--verbose"}, 30000);
        EXPECT_EQ(outcome.status, 5);
        // The steps on standard output, after the time stamp; what is shown beside the failure.
        const std::size_t stamp_end = outcome.out.find('\n');
        ASSERT_NE(stamp_end, std::string::npos);
        EXPECT_EQ(outcome.out.substr(stamp_end + 1), P + "Set Server IP OK!\n" + P + "Connect DDNS Server OK.\n" + P +
                                                         "Send Data OK.\n" + P + "Receive Data OK.\n");
        EXPECT_EQ(outcome.err, c.shown);

        // Nothing shown goes to the log: it holds the records only.
        const std::vector<std::string> log = sandbox::lines_of(box.log());
        ASSERT_EQ(log.size(), 6u) << box.log();
        EXPECT_EQ(log.back(), P + "Get Result Error!");
        ASSERT_EQ(server.requests().size(), 1u);
        if (std::string(c.data_type) == "Plain") {
            EXPECT_NE(server.requests()[0].find(kPassword), std::string::npos) << "the check below proves nothing";
        }
        for (const std::string& text : {outcome.out, outcome.err, box.log()}) {
            EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
            EXPECT_EQ(text.find(kKey), std::string::npos) << text;
        }
    }
}

// The answer is shown whole however long its lines; a line is cut into pieces that end in
// a backslash, so that a terminal never wraps it.
TEST(VerboseOnceE2E, LongAnswerLinesAreCutAndEveryByteShown)
{
    const std::string line(300, 'a');
    fake::Server server(fake::answering(line));
    sandbox::Sandbox box;
    box.put_etc("ddns.conf", conf("Plain", server.port()));
    const sandbox::Outcome outcome = box.run({sandbox::ddnsd_path(), "-1v"}, 30000);
    EXPECT_EQ(outcome.status, 5);
    const std::string shown = "ddnsd: answer received (300 bytes):\n< " + std::string(118, 'a') + "\\\n< " +
                              std::string(118, 'a') + "\\\n< " + std::string(64, 'a') + "\n";
    EXPECT_NE(outcome.err.find(shown), std::string::npos) << outcome.err;
}

}  // namespace
