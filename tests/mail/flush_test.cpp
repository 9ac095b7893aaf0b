// The spool flush at the end of the process: messages sent to a real SMTP
// server (aiosmtpd) and read back with Python's MIME parser; retries, failures
// and filing against a scripted peer.
#include "engine/mail/spool.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "engine/core/notification.h"
#include "engine/mail/mime.h"
#include "tests/mail/mail_test_support.h"

namespace kivora::test {
namespace {

// SMTP time-out that flush() passes by default; tests that wait for a time-out expect the whole
// flush to end within kTimeout + kPause.
constexpr auto kTimeout = 500ms;   // for tests that wait for a time-out
// Retry pause of every flush here. With two attempts there is one pause, so
// RefusedForNowIsRetriedAfterThePause expects 300 ms ≤ took < 600 ms.
constexpr auto kPause = 300ms;
constexpr auto kPatient = 10s;     // for a real server under a loaded machine

// Removes every space, so a recipient header that the MIME parser returns with blanks between
// addresses compares equal to the comma-joined list as spooled.
std::string without_blanks(std::string text) {
    std::erase(text, ' ');
    return text;
}

// Each test gets its own MailHome. The helpers list the spool, sent and failed directories, and
// flush() runs the end-of-process flush with the chosen SMTP time-out and kPause.
class FlushTest : public ::testing::Test {
protected:
    // FlushTiming is built as {smtp_timeout, retry_pause}, the member order that FlushTimingTest
    // reads back.
    void flush(std::chrono::milliseconds timeout = kTimeout) { flush_mail_spool(FlushTiming{timeout, kPause}); }
    std::vector<std::string> spool() const { return files_in(home.spool()); }
    std::vector<std::string> sent() const { return files_in(home.sent()); }
    std::vector<std::string> failed() const { return files_in(home.failed()); }

    MailHome home;
};

// ---------------------------------------------------------------------------
// A real server

class RealServerTest : public FlushTest {
protected:
    // A port of 0 means aiosmtpd did not start. The ASSERT ends the test before the home is
    // pointed at a dead port.
    void SetUp() override {
        ASSERT_NE(sink.port(), 0) << "aiosmtpd did not start";
        home.configure({.smtp_port = sink.port()});
    }
    // Hides the base flush() so every real-server test waits up to kPatient per SMTP step instead
    // of kTimeout.
    void flush() { FlushTest::flush(kPatient); }
    SmtpSink sink;
};

// SpooledMail's defaults give To, From, Subject and a body. This test adds two Cc addresses and a
// body with dot lines and bare line feeds.
TEST_F(RealServerTest, PlainMessageArrivesAsWrittenAndIsFiledAsSent) {
    SpooledMail mail;
    mail.cc = "bob@example.com,carl@example.com";
    // A lone "." line would end the message early; bare line feeds must arrive as lines.
    mail.body = "Thank you.\n.\n..two dots\nlast line";
    ASSERT_TRUE(spool_mail(mail));
    // Read before the flush, because the flush moves the spool file into the sent directory.
    const std::string spooled = read_file(home.spool() + "/mail000001.txt");
    flush();

    ASSERT_EQ(sink.messages(), std::vector<std::string>{"000001"});
    // The envelope sender is the empty "<>". Recipients follow in To-then-Cc order.
    EXPECT_EQ(sink.envelope("000001"),
              (std::vector<std::string>{"<>", "ann@example.com", "bob@example.com", "carl@example.com"}));
    auto facts = parse_mime(sink.eml_path("000001"));
    EXPECT_EQ(facts["header.From"], "shop@example.com");
    EXPECT_EQ(facts["header.To"], "ann@example.com");
    EXPECT_EQ(facts["header.Cc"], "bob@example.com,carl@example.com");
    EXPECT_EQ(facts["header.Subject"], "Your order");
    EXPECT_EQ(facts["multipart"], "0");
    // The parser reports a final line feed after "last line", which the spooled body lacks.
    EXPECT_EQ(facts["body"], "Thank you.\n.\n..two dots\nlast line\n");

    EXPECT_TRUE(spool().empty());
    EXPECT_EQ(sent(), std::vector<std::string>{"mail000001.txt"});
    // Filing moves the spool file unchanged: the sent copy equals the bytes read before the flush.
    EXPECT_EQ(read_file(home.sent() + "/mail000001.txt"), spooled);
}

TEST_F(RealServerTest, AttachmentsArriveAsTheSecondPartInTextAndBinaryMode) {
    const std::string notes = home.dir().write("files/notes.txt", "line one\n.\nline three\n");
    // Every byte value, in short CRLF lines (the server takes lines of up to
    // 1,000 bytes), one of them a lone ".".
    std::string bytes;
    // After each 32nd byte (b = 31, 63, …, 255) the loop adds CRLF, a lone "." and CRLF. That
    // gives eight short lines and eight dot lines among all 256 byte values.
    for (int b = 0; b < 256; ++b) {
        bytes += static_cast<char>(b);
        if (b % 32 == 31) bytes += "\r\n.\r\n";
    }
    const std::string data = home.dir().write("files/data.bin", bytes);
    SpooledMail text_mail, binary_mail;
    text_mail.attachment = notes;
    binary_mail.attachment = data;
    binary_mail.send_mode = "Binary";
    ASSERT_TRUE(spool_mail(text_mail) && spool_mail(binary_mail));
    flush();
    ASSERT_EQ(sink.messages(), (std::vector<std::string>{"000001", "000002"}));

    auto text = parse_mime(sink.eml_path("000001"));
    EXPECT_EQ(text["header.MIME-Version"], "1.0");
    EXPECT_EQ(text["multipart"], "1");
    EXPECT_EQ(text["parts"], "2");
    EXPECT_EQ(text["part0.type"], "text/plain");
    EXPECT_EQ(text["part0.charset"], "us-ascii");
    EXPECT_EQ(text["part0.payload"], "Thank you.\n");
    EXPECT_EQ(text["part1.type"], "text/plain");
    EXPECT_EQ(text["part1.name"], "notes.txt");
    EXPECT_EQ(text["part1.payload"], "line one\n.\nline three\n");

    auto binary = parse_mime(sink.eml_path("000002"));
    EXPECT_EQ(binary["parts"], "2");
    EXPECT_EQ(binary["part1.type"], "application/octet-stream");
    EXPECT_EQ(binary["part1.name"], "data.bin");
    EXPECT_EQ(binary["part1.encoding"], "binary");
    // The parser turns CRLF into LF; the bytes as received must be exact.
    const std::string received = sink.content("000002");
    // The binary part's bytes lie between the blank line after its transfer-encoding header and
    // the CRLF before the closing boundary.
    const std::string open = "Content-transfer-encoding: binary\r\n\r\n";
    const std::size_t start = received.find(open) + open.size();
    const std::size_t end = received.find("\r\n--" + std::string(kMimeBoundary) + "--");
    // Both markers must be found with the part before the closing boundary, or the substring below
    // would not be the part.
    ASSERT_LT(start, end);
    EXPECT_EQ(received.substr(start, end - start), bytes);
    EXPECT_EQ(sent().size(), 2u);
}

// The CRLF in the subject arrives as a single blank, so the text after it stays inside the Subject
// header and no Bcc header appears.
TEST_F(RealServerTest, LineBreakInAFieldStartsNoHeader) {
    SpooledMail mail;
    mail.subject = "Hi\r\nBcc: evil@example.com";
    ASSERT_TRUE(spool_mail(mail));
    flush();
    ASSERT_EQ(sink.messages().size(), 1u);
    auto facts = parse_mime(sink.eml_path("000001"));
    EXPECT_EQ(facts.count("header.Bcc"), 0u);
    EXPECT_EQ(facts["header.Subject"], "Hi Bcc: evil@example.com");
}

TEST_F(RealServerTest, ThousandRecipients) {
    std::string to, cc;
    std::vector<std::string> expected{"<>"};
    for (int i = 0; i < 1000; ++i) {
        // Addresses 0 to 599 go to To and 600 to 999 go to Cc. The expected envelope is "<>"
        // followed by all 1,000 in order.
        std::string& list = i < 600 ? to : cc;
        const std::string address = "user" + std::to_string(i) + "@example.com";
        list += (list.empty() ? "" : ",") + address;
        expected.push_back(address);
    }
    SpooledMail mail;
    mail.to = to;
    mail.cc = cc;
    ASSERT_TRUE(spool_mail(mail));
    flush();
    ASSERT_EQ(sink.messages().size(), 1u);
    EXPECT_EQ(sink.envelope("000001"), expected);
    auto facts = parse_mime(sink.eml_path("000001"));
    EXPECT_EQ(without_blanks(facts["header.To"]), to);
    EXPECT_EQ(without_blanks(facts["header.Cc"]), cc);
    EXPECT_EQ(sent().size(), 1u);
}

TEST_F(RealServerTest, AdministratorNotificationArrives) {
    // Reconfigures the home with the sink's port plus LogSendEmail and an AdminEmail, so
    // notify_administrator spools a message to that address.
    home.configure({.smtp_port = sink.port(),
                    .log_keys = "LogSendEmail=1\n",
                    .extra = "[Admin]\nAdminEmail=admin@example.com\n"});
    Engine engine;
    notify_administrator(engine, "10220", "No template was named.", "Name one.");
    flush();
    ASSERT_EQ(sink.messages().size(), 1u);
    EXPECT_EQ(sink.envelope("000001"), (std::vector<std::string>{"<>", "admin@example.com"}));
    const std::string& ip = server_address();
    // The raw content is searched, not the parsed header, so the exact spacing after "Subject:"
    // and the full line are checked as sent.
    EXPECT_NE(sink.content("000001").find("\r\nSubject:  Kivora Auto Notification: Error 10220 occured at Server IP: " +
                                          ip + "\r\n"),
              std::string::npos);
    auto facts = parse_mime(sink.eml_path("000001"));
    EXPECT_EQ(facts["header.From"], "KivoraServer at IP: " + ip);
    EXPECT_EQ(facts["header.To"], "admin@example.com");
    EXPECT_EQ(facts["body"], "This is an automatic email sent by Kivora Server at IP " + ip +
                                 ", as\nspecified by your Kivora Server configuration file (kvrsvr.ini).\n\n"
                                 "The following Kivora Error has occurred:\n\n"
                                 "Error Code = 10220\nExplanation = No template was named.\n"
                                 "Troubleshooting Information = Name one.\n");
}

// Processes ending at the same moment flush the same spool: each message is
// sent by exactly one of them.
TEST_F(RealServerTest, ConcurrentFlushesSendEachMessageOnce) {
    // Each body is distinct. Thirty received messages with thirty distinct contents therefore show
    // that none was sent twice or lost.
    constexpr int kMessages = 30;
    for (int i = 0; i < kMessages; ++i) {
        SpooledMail mail;
        mail.body = "message " + std::to_string(i) + "\n";
        ASSERT_TRUE(spool_mail(mail));
    }
    std::vector<pid_t> children;
    for (int p = 0; p < 3; ++p) {
        const pid_t child = ::fork();
        if (child == 0) {
            // Each child flushes the shared spool and leaves with _exit, which skips atexit
            // handlers and static destructors, so the fixture is torn down only in the parent.
            flush();
            ::_exit(0);
        }
        children.push_back(child);
    }
    for (pid_t child : children) ::waitpid(child, nullptr, 0);

    std::set<std::string> contents;
    for (const std::string& name : sink.messages()) contents.insert(sink.content(name));
    EXPECT_EQ(sink.messages().size(), static_cast<std::size_t>(kMessages));
    EXPECT_EQ(contents.size(), static_cast<std::size_t>(kMessages));
    EXPECT_TRUE(spool().empty());
    EXPECT_EQ(sent().size(), static_cast<std::size_t>(kMessages));
}

// ---------------------------------------------------------------------------
// Retries and failures

class ScriptedFlushTest : public FlushTest {
protected:
    // Replacing peer destroys any earlier peer. The new peer's port is copied into the settings
    // before the home is configured, so the flush connects to it.
    void start(ScriptedSmtpPeer::Script script, MailSettings settings = {}) {
        peer = std::make_unique<ScriptedSmtpPeer>(std::move(script));
        settings.smtp_port = peer->port();
        home.configure(settings);
    }
    // Counts the commands the peer received that begin with verb; each match adds one.
    int count(const std::string& verb) const {
        int n = 0;
        for (const std::string& command : peer->commands()) n += command.starts_with(verb);
        return n;
    }
    std::unique_ptr<ScriptedSmtpPeer> peer;
};

TEST_F(ScriptedFlushTest, RefusedForNowIsRetriedAfterThePause) {
    // With nbr_retrial 2, one "452 later" makes the first attempt fail and the second succeed. Two
    // refusals exhaust both attempts and the message is filed as failed. A 550 is final after one
    // attempt whatever nbr_retrial is.
    const struct {
        std::vector<std::string> replies;  // to the end of the content, in turn
        int nbr_retrial;
        int attempts;
        bool sent;
    } cases[] = {
        {{"452 later"}, 2, 2, true},
        {{"450 mailbox busy"}, 2, 2, true},
        {{"552 storage exceeded"}, 2, 2, true},
        {{"452 later", "452 later"}, 2, 2, false},
        {{"452 later"}, 1, 1, false},
        {{"550 no such user"}, 3, 1, false},  // refused for good: no retry, no pause
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.replies.front() + ", NbrRetrial " + std::to_string(c.nbr_retrial));
        // Each case starts with empty directories and restarted numbering, so its message is again
        // mail000001 and earlier cases leave nothing behind.
        std::filesystem::remove_all(home.spool());
        std::filesystem::remove_all(home.sent());
        std::filesystem::remove_all(home.failed());
        for (const std::string& dir : {home.spool(), home.sent(), home.failed()}) std::filesystem::create_directory(dir);
        restart_spool_numbering();
        // The script answers the end of the message content with the case's replies in turn.
        start({{"END", c.replies}}, {.nbr_retrial = c.nbr_retrial});
        ASSERT_TRUE(spool_mail(SpooledMail{}));
        const auto begin = Clock::now();
        flush();
        const auto took = Clock::now() - begin;

        EXPECT_EQ(count("MAIL FROM"), c.attempts);
        // One RSET follows each refused attempt. A sent message has one attempt fewer refused.
        EXPECT_EQ(count("RSET"), c.sent ? c.attempts - 1 : c.attempts);
        EXPECT_GE(took, kPause * (c.attempts - 1));
        EXPECT_LT(took, kPause * (c.attempts - 1) + kPause);
        EXPECT_TRUE(spool().empty());
        EXPECT_EQ(sent().size(), c.sent ? 1u : 0u);
        EXPECT_EQ(failed().size(), c.sent ? 0u : 1u);
    }
}

TEST_F(ScriptedFlushTest, NoAttemptsMeansFiledAsSentWithoutSending) {
    // nbr_retrial 0 means no attempt at all. The message is still filed as sent.
    start({}, {.nbr_retrial = 0});
    ASSERT_TRUE(spool_mail(SpooledMail{}));
    flush();
    EXPECT_EQ(count("MAIL FROM"), 0);
    EXPECT_EQ(sent(), std::vector<std::string>{"mail000001.txt"});
}

// Without a directory to file it in, a message that was not sent stays in the
// spool for the next flush; a sent one leaves the spool all the same.
TEST_F(ScriptedFlushTest, UnconfiguredDirectoriesNeverLoseAnUnsentMessage) {
    // stays holds only where the message was not sent and cannot be filed: refused without a
    // failed directory, or not attempted without a sent directory.
    const struct {
        const char* what;
        MailSettings settings;
        ScriptedSmtpPeer::Script script;
        bool directories_exist;
        bool stays;
    } cases[] = {
        {"sent, no MailLogPath", {.log_path = false}, {}, true, false},
        {"sent, MailLogPath missing", {}, {}, false, false},
        {"refused, no MailErrorPath", {.error_path = false}, {{"END", {"550 no"}}}, true, true},
        {"refused, MailErrorPath missing", {}, {{"END", {"550 no"}}}, false, true},
        {"not attempted, no MailLogPath", {.nbr_retrial = 0, .log_path = false}, {}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& dir : {home.spool(), home.sent(), home.failed()}) {
            std::filesystem::remove_all(dir);
            // The spool is always recreated. The sent and failed directories exist only when the
            // case says so.
            if (dir == home.spool() || c.directories_exist) std::filesystem::create_directory(dir);
        }
        restart_spool_numbering();
        start(c.script, c.settings);
        ASSERT_TRUE(spool_mail(SpooledMail{}));
        flush();
        EXPECT_EQ(spool().size(), c.stays ? 1u : 0u);
        // No case may put a file into either directory, whether it is unconfigured or missing.
        EXPECT_TRUE(sent().empty());
        EXPECT_TRUE(failed().empty());
    }
}

// A spool file cut short by a crashed process cannot be sent: it is filed as
// failed and the flush goes on. A message still being written is not touched.
TEST_F(ScriptedFlushTest, DamagedSpoolFileIsFiledAsFailed) {
    start({});
    // The length is passed so the six bytes, zero bytes included, are written as given.
    home.dir().write("spool/mail000001.txt", std::string("\5\0\0\0ab", 6));
    home.dir().write("spool/tmp000007.txt", "still being written");
    // This message gets the next number, mail000002, which is the file the test expects in the
    // sent directory.
    ASSERT_TRUE(spool_mail(SpooledMail{}));
    flush();
    EXPECT_EQ(failed(), std::vector<std::string>{"mail000001.txt"});
    EXPECT_EQ(sent(), std::vector<std::string>{"mail000002.txt"});
    EXPECT_EQ(spool(), std::vector<std::string>{"tmp000007.txt"});
}

TEST_F(ScriptedFlushTest, NothingToSendMeansNoConnection) {
    start({});
    // Only a tmp file is in the spool. It counts as still being written, so the flush must not
    // even connect.
    home.dir().write("spool/tmp000001.txt", "still being written");
    flush();
    EXPECT_EQ(peer->connections(), 0);
}

TEST_F(ScriptedFlushTest, NoServerLeavesEveryMessageInTheSpool) {
    const struct {
        const char* what;
        ScriptedSmtpPeer::Script script;
        bool listening;
    } cases[] = {
        {"nobody listening", {}, false},
        {"never greets", {{"GREETING", {"<silence>"}}}, true},
        {"refuses", {{"GREETING", {"421 closing"}}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        start(c.script);
        // Dropping the peer after start leaves the home configured with a port on which nobody
        // listens.
        if (!c.listening) peer.reset();
        restart_spool_numbering();
        ASSERT_TRUE(spool_mail(SpooledMail{}));
        const auto begin = Clock::now();
        flush();
        // A failed connection or greeting must cost at most one time-out, below kTimeout + kPause.
        EXPECT_LT(Clock::now() - begin, kTimeout + kPause);
        EXPECT_EQ(spool(), std::vector<std::string>{"mail000001.txt"});
        EXPECT_NE(home.log_text().find("Error: TCP/IP initialization fail when trying to connect to SMTP server\n"),
                  std::string::npos);
        // Removing the message keeps the next case's spool to its single mail000001.txt.
        std::filesystem::remove(home.spool() + "/mail000001.txt");
    }
}

// A server that stops answering in the middle costs one time-out, not one per
// message: the message in progress is filed as failed, the rest wait.
TEST_F(ScriptedFlushTest, ServerThatStopsAnsweringCostsOneTimeOut) {
    // Silence after the content makes the first message time out. The retries allowed by
    // nbr_retrial 3 must not be spent on a server that stopped answering.
    start({{"END", {"<silence>"}}}, {.nbr_retrial = 3});
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(spool_mail(SpooledMail{}));
    const auto begin = Clock::now();
    flush();
    EXPECT_LT(Clock::now() - begin, kTimeout + kPause);
    // One MAIL FROM shows that neither a retry nor the remaining messages were attempted after the
    // time-out.
    EXPECT_EQ(count("MAIL FROM"), 1);
    EXPECT_EQ(failed(), std::vector<std::string>{"mail000001.txt"});
    EXPECT_EQ(spool(), (std::vector<std::string>{"mail000002.txt", "mail000003.txt"}));
}

TEST(FlushTimingTest, DefaultsAreTwentySecondTimeOutsAndTenSecondPauses) {
    EXPECT_EQ(FlushTiming{}.smtp_timeout, 20s);
    EXPECT_EQ(FlushTiming{}.retry_pause, 10s);
}

}  // namespace
}  // namespace kivora::test
