// The SMTP client against a scripted peer: the dialogue, the MIME layout, the
// reply rules, the content's dots and line ends, and time-outs.
#include "engine/mail/smtp_client.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/mail/mime.h"
#include "tests/mail/mail_test_support.h"

namespace kivora::test {
namespace {

constexpr auto kShortTimeout = 300ms;

std::string host_name() {
    char name[101] = {};
    ::gethostname(name, 100);
    return name;
}

std::string boundary() { return std::string(kMimeBoundary); }

class SmtpClientTest : public ::testing::Test {
protected:
    // Spools `mail` and sends it to a peer with `script`; returns the result.
    SmtpSendResult send(const SpooledMail& mail, ScriptedSmtpPeer::Script script = {}) {
        peer = std::make_unique<ScriptedSmtpPeer>(std::move(script));
        home.configure({.smtp_port = peer->port()});
        if (!spool_mail(mail)) ADD_FAILURE() << "not spooled";
        if (smtp_connect(connection, kShortTimeout) != SmtpConnectResult::Connected) ADD_FAILURE() << "no connection";
        const SmtpSendResult result = smtp_send_message(connection, "mail000001.txt");
        if (!connection.broken) smtp_quit(connection);
        smtp_close(connection);
        return result;
    }
    std::vector<std::string> commands() const { return peer->commands(); }
    std::string content() const {
        const auto contents = peer->contents();
        return contents.size() == 1 ? contents[0] : "<" + std::to_string(contents.size()) + " messages>";
    }

    MailHome home;
    std::unique_ptr<ScriptedSmtpPeer> peer;
    SmtpConnection connection;
};

TEST_F(SmtpClientTest, PlainMessageDialogue) {
    SpooledMail mail;
    mail.cc = "bob@example.com,carl@example.com";
    ASSERT_EQ(send(mail), SmtpSendResult::Sent);
    EXPECT_EQ(commands(), (std::vector<std::string>{"HELO " + host_name(), "MAIL FROM: <>", "RCPT TO: ann@example.com",
                                                    "RCPT TO: bob@example.com", "RCPT TO: carl@example.com", "DATA",
                                                    "QUIT"}));
    // No MIME header without an attachment; the final "." follows an empty line.
    EXPECT_EQ(content(),
              "From: shop@example.com\r\nTo: ann@example.com\r\nCc: bob@example.com,carl@example.com\r\n"
              "Subject: Your order\r\nThank you.\r\n\r\n");
    EXPECT_NE(home.log_text().find("Init SMTP\n"), std::string::npos);
}

TEST_F(SmtpClientTest, HeaderLinesOnlyForFieldsThatHaveAValue) {
    SpooledMail mail;
    mail.from = "";
    mail.subject = "";
    ASSERT_EQ(send(mail), SmtpSendResult::Sent);
    EXPECT_EQ(content(), "To: ann@example.com\r\nThank you.\r\n\r\n");
}

TEST_F(SmtpClientTest, RecipientsAreTheCommaPiecesOfToAndCc) {
    const struct {
        std::string to, cc;
        std::vector<std::string> rcpt;
    } cases[] = {
        {"a@x", "", {"RCPT TO: a@x"}},
        {"a@x,b@x", "c@x", {"RCPT TO: a@x", "RCPT TO: b@x", "RCPT TO: c@x"}},
        {"a@x,", "", {"RCPT TO: a@x"}},                                   // a trailing comma adds nobody
        {"a@x,,b@x", "", {"RCPT TO: a@x", "RCPT TO: ", "RCPT TO: b@x"}},  // an empty piece between commas is sent
        {" a@x", "", {"RCPT TO:  a@x"}},                                  // as it stands, no trimming
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to + " / " + c.cc);
        SpooledMail mail;
        mail.to = c.to;
        mail.cc = c.cc;
        restart_spool_numbering();
        std::filesystem::remove_all(home.spool());
        std::filesystem::create_directory(home.spool());
        ASSERT_EQ(send(mail), SmtpSendResult::Sent);
        std::vector<std::string> rcpt;
        for (const std::string& command : commands()) {
            if (command.starts_with("RCPT")) rcpt.push_back(command);
        }
        EXPECT_EQ(rcpt, c.rcpt);
    }
}

TEST_F(SmtpClientTest, AttachmentMakesAMultipartMessageInTextOrBinaryMode) {
    const std::string attachment = home.dir().write("files/notes.txt", "line one\nline two\n");
    const struct {
        std::string send_mode;
        std::string part_heading;
        std::string bytes;
    } cases[] = {
        {"", "Content-Type: text/plain; name=\"notes.txt\"\r\n\r\n", "line one\r\nline two\r\n"},
        {"text", "Content-Type: text/plain; name=\"notes.txt\"\r\n\r\n", "line one\r\nline two\r\n"},
        {"TEXT", "Content-Type: text/plain; name=\"notes.txt\"\r\n\r\n", "line one\r\nline two\r\n"},
        {"binary",
         "Content-Type: application/octet-stream; name=\"notes.txt\"\r\nContent-transfer-encoding: binary\r\n\r\n",
         "line one\nline two\n"},
        {"anything else",
         "Content-Type: application/octet-stream; name=\"notes.txt\"\r\nContent-transfer-encoding: binary\r\n\r\n",
         "line one\nline two\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.send_mode);
        restart_spool_numbering();
        std::filesystem::remove_all(home.spool());
        std::filesystem::create_directory(home.spool());
        SpooledMail mail;
        mail.attachment = attachment;
        mail.send_mode = c.send_mode;
        ASSERT_EQ(send(mail), SmtpSendResult::Sent);
        EXPECT_EQ(commands().front(), "EHLO " + host_name());
        EXPECT_EQ(content(), "From: shop@example.com\r\nTo: ann@example.com\r\nSubject: Your order\r\n"
                             "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"" + boundary() + "\"\r\n"
                             "--" + boundary() + "\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n"
                             "Thank you.\r\n"
                             "\r\n--" + boundary() + "\r\n" + c.part_heading + c.bytes +
                             "\r\n--" + boundary() + "--\r\n\r\n");
    }
}

// An attachment that cannot be read as a regular file gives an empty part and
// does not hold the message back (a pipe or a device could block or never end).
TEST_F(SmtpClientTest, UnreadableAttachmentGivesAnEmptyPart) {
    const std::string fifo = home.dir() / "pipe.txt";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path, name;
    } cases[] = {
        {"C:\\docs\\report.txt", "report.txt"},  // no such file; named after the last "\"
        {home.dir() / "files", "files"},          // a directory
        {fifo, "pipe.txt"},
    };
    std::filesystem::create_directory(home.dir() / "files");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        restart_spool_numbering();
        std::filesystem::remove_all(home.spool());
        std::filesystem::create_directory(home.spool());
        SpooledMail mail;
        mail.attachment = c.path;
        ASSERT_EQ(send(mail), SmtpSendResult::Sent);
        EXPECT_NE(content().find("Content-Type: text/plain; name=\"" + c.name + "\"\r\n\r\n\r\n--" + boundary() + "--"),
                  std::string::npos)
            << content();
    }
}

// A line holding a single "." would end the message early; lines that begin
// with "." get one more, in the body and in attachments alike. Line feeds of
// text are sent as CRLF; binary bytes stay as they are.
TEST_F(SmtpClientTest, DotsAreDoubledAndTextLineFeedsBecomeCrlf) {
    const std::string text_file = home.dir().write("files/a.txt", ".\nsecond\n");
    const std::string binary_file = home.dir().write("files/b.bin", "a\r\n.\r\nb\n.c");
    SpooledMail mail;
    mail.body = "first\n.\nQUIT\r\n..two dots\n.";
    mail.attachment = text_file;
    ASSERT_EQ(send(mail), SmtpSendResult::Sent);
    EXPECT_NE(content().find("\r\n\r\nfirst\r\n..\r\nQUIT\r\n...two dots\r\n..\r\n--"), std::string::npos) << content();
    EXPECT_NE(content().find("\"a.txt\"\r\n\r\n..\r\nsecond\r\n\r\n--"), std::string::npos) << content();

    mail.attachment = binary_file;
    mail.send_mode = "binary";
    restart_spool_numbering();
    std::filesystem::remove_all(home.spool());
    std::filesystem::create_directory(home.spool());
    ASSERT_EQ(send(mail), SmtpSendResult::Sent);
    EXPECT_NE(content().find("binary\r\n\r\na\r\n..\r\nb\n.c\r\n--"), std::string::npos) << content();
}

// Field values come from templates and forms: a line break in one must not
// start a header line or a command of its own.
TEST_F(SmtpClientTest, LineBreaksInFieldsInjectNothing) {
    SpooledMail mail;
    mail.from = "shop@example.com\nReply-To: evil@example.com";
    mail.to = "ann@example.com\r\nRCPT TO: evil@example.com";
    mail.subject = "Hi\r\nBcc: evil@example.com";
    ASSERT_EQ(send(mail, {{"RCPT", {"550 no such user"}}}), SmtpSendResult::Failed);
    for (const std::string& command : commands()) EXPECT_NE(command, "RCPT TO: evil@example.com");

    std::filesystem::remove_all(home.spool());
    std::filesystem::create_directory(home.spool());
    restart_spool_numbering();
    mail.to = "ann@example.com";
    ASSERT_EQ(send(mail), SmtpSendResult::Sent);
    EXPECT_EQ(content(), "From: shop@example.com Reply-To: evil@example.com\r\nTo: ann@example.com\r\n"
                         "Subject: Hi Bcc: evil@example.com\r\nThank you.\r\n\r\n");
}

TEST_F(SmtpClientTest, ReplyIsAcceptedWhenTheExpectedCodeOccursInIt) {
    const struct {
        const char* what;
        std::string mail_reply;
        SmtpSendResult result;
        int last_reply_code;
    } cases[] = {
        // The whole reply is read, also when its lines arrive apart: the next
        // command's reply is not mistaken for the rest of this one.
        {"multi-line in two pieces", "250-first line\r\n<pause>250 last line", SmtpSendResult::Sent, 0},
        {"code later in the text", "550 refused, not 250", SmtpSendResult::Sent, 0},
        {"refused for now", "452 too busy", SmtpSendResult::Failed, 452},
        {"no code at all", "what?", SmtpSendResult::Failed, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        restart_spool_numbering();
        std::filesystem::remove_all(home.spool());
        std::filesystem::create_directory(home.spool());
        connection.last_reply_code = -1;
        EXPECT_EQ(send(SpooledMail{}, {{"MAIL", {c.mail_reply}}}), c.result);
        EXPECT_EQ(connection.last_reply_code, c.last_reply_code);
        EXPECT_FALSE(connection.broken);
    }
}

TEST_F(SmtpClientTest, SpoolFileThatCannotBeReadSendsNothing) {
    peer = std::make_unique<ScriptedSmtpPeer>();
    home.configure({.smtp_port = peer->port()});
    // The cc field claims 1,000 bytes the file does not have: a message cut short.
    home.dir().write("spool/mail000001.txt", std::string("\1\0\0\0a\1\0\0\0b\xE8\3\0\0cc", 16));
    ASSERT_EQ(smtp_connect(connection, kShortTimeout), SmtpConnectResult::Connected);
    EXPECT_EQ(smtp_send_message(connection, "mail000001.txt"), SmtpSendResult::Unreadable);
    EXPECT_EQ(smtp_send_message(connection, "mail000099.txt"), SmtpSendResult::Unreadable);
    EXPECT_TRUE(smtp_quit(connection));
    EXPECT_EQ(commands(), std::vector<std::string>{"QUIT"});
}

TEST_F(SmtpClientTest, ConnectResults) {
    {
        ScriptedSmtpPeer refusing(ScriptedSmtpPeer::Script{{"GREETING", {"554 go away"}}});
        home.configure({.smtp_port = refusing.port()});
        EXPECT_EQ(smtp_connect(connection, kShortTimeout), SmtpConnectResult::NotGreeted);
        smtp_close(connection);
    }
    int closed_port;
    {
        ScriptedSmtpPeer gone;
        closed_port = gone.port();
    }
    home.configure({.smtp_port = closed_port});
    EXPECT_EQ(smtp_connect(connection, kShortTimeout), SmtpConnectResult::NetworkFailure);
    home.configure({.smtp_port = 70000});
    EXPECT_EQ(smtp_connect(connection, kShortTimeout), SmtpConnectResult::NetworkFailure);
}

// A server that accepts the connection and then says nothing costs one time-out.
TEST_F(SmtpClientTest, SilentServerTimesOut) {
    ScriptedSmtpPeer silent(ScriptedSmtpPeer::Script{{"GREETING", {"<silence>"}}});
    home.configure({.smtp_port = silent.port()});
    auto start = Clock::now();
    EXPECT_EQ(smtp_connect(connection, kShortTimeout), SmtpConnectResult::NotGreeted);
    EXPECT_GE(Clock::now() - start, kShortTimeout);
    EXPECT_LT(Clock::now() - start, kShortTimeout + 1s);
    smtp_close(connection);

    start = Clock::now();
    EXPECT_EQ(send(SpooledMail{}, {{"END", {"<silence>"}}}), SmtpSendResult::Failed);
    EXPECT_TRUE(connection.broken);
    EXPECT_LT(Clock::now() - start, kShortTimeout + 1s);
}

TEST(MimeTest, LongHeaderLinesAreFoldedAndUnfoldToTheSameAddresses) {
    std::string to;
    for (int i = 0; i < 200; ++i) to += (i ? "," : "") + std::string("user") + std::to_string(i) + "@example.com";
    const std::string line = header_line("To", to);
    std::string unfolded;
    std::size_t start = 0;
    for (std::size_t end; (end = line.find("\r\n", start)) != std::string::npos; start = end + 2) {
        EXPECT_LE(end - start, kHeaderLineMax);
        unfolded += line.substr(start, end - start);
    }
    EXPECT_EQ(start, line.size());
    // Unfolding gives the same addresses; a fold after a comma adds a blank.
    std::erase(unfolded, ' ');
    EXPECT_EQ(unfolded, "To:" + to);
    EXPECT_EQ(header_line("Subject", "short"), "Subject: short\r\n");
}

}  // namespace
}  // namespace kivora::test
