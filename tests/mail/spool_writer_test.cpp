// The spool writer: the file format, the names, and what concurrent and
// failing writers leave behind.
#include "engine/mail/spool_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "engine/core/notification.h"
#include "engine/mail/email_header.h"
#include "tests/mail/mail_test_support.h"

namespace kivora::test {
namespace {

using namespace std::string_literals;

// A field as the file holds it: length (least significant byte first), bytes.
std::string field(const std::string& value) {
    std::string out;
    // The length goes out as four bytes, lowest first: each round takes the low eight bits and
    // shifts right by eight. A 300-byte value (0x12C) gives 0x2C, 0x01, 0x00, 0x00, which is the
    // cc prefix expected in the first test.
    for (std::size_t i = 0, n = value.size(); i < 4; ++i, n >>= 8) out += static_cast<char>(n & 0xFF);
    return out + value;
}

// Each test starts from a freshly configured mail home with default settings, so numbering begins
// at 1 and the spool directory starts empty; spooled reads a file by its bare name from that
// directory.
class SpoolWriterTest : public ::testing::Test {
protected:
    void SetUp() override { home.configure({}); }
    std::string spooled(const std::string& name) { return read_file(home.spool() + "/" + name); }

    MailHome home;
};

TEST_F(SpoolWriterTest, MessageIsSixLengthPrefixedFieldsAndTheBody) {
    const std::string cc(300, 'c');  // a length above 255 shows the byte order
    SpoolState spool;
    // Beginning a message already creates its file under a tmp name, so an unfinished message
    // shows in the spool but never under a mail name.
    ASSERT_TRUE(spool_begin(spool, "from@x", "to@x", cc, "Hello"));
    EXPECT_EQ(spool.open_path, home.spool() + "/tmp000001.txt");
    EXPECT_EQ(files_in(home.spool()), std::vector<std::string>{"tmp000001.txt"});
    ASSERT_TRUE(spool_attach(spool, "/data/report.pdf"));
    // An empty send mode is still written, as a zero length with no bytes after it.
    ASSERT_TRUE(spool_send_mode(spool, ""));
    ASSERT_TRUE(spool_append_body(spool, "first "));
    // The body may hold a NUL byte; it is written byte for byte, not cut at the NUL.
    ASSERT_TRUE(spool_append_body(spool, "second\n"s + '\0' + "binary"));
    ASSERT_TRUE(spool_commit(spool));
    // Committing renames the tmp file to a mail name and clears open_path, which marks the state
    // as having no open message.
    EXPECT_TRUE(spool.open_path.empty());

    EXPECT_EQ(files_in(home.spool()), std::vector<std::string>{"mail000001.txt"});
    // Expected bytes: six length-prefixed fields in the order from, to, cc, subject, attachment,
    // send mode. The body follows with no prefix and runs to the end of the file, and the two
    // appended pieces are joined with nothing between them.
    EXPECT_EQ(spooled("mail000001.txt"), "\x06\0\0\0from@x"s + "\x04\0\0\0to@x"s + "\x2c\x01\0\0"s + cc +
                                             "\x05\0\0\0Hello"s + field("/data/report.pdf") + "\0\0\0\0"s +
                                             "first second\n"s + '\0' + "binary");
}

TEST_F(SpoolWriterTest, NamesSkipFilesInTheSpoolAndNumbersKeptInTheLogAndErrorDirectories) {
    // Left by earlier processes: an unfinished message, a complete one, and
    // sent and failed messages whose numbers must not come back.
    home.dir().write("spool/tmp000001.txt", "crashed");
    home.dir().write("spool/mail000002.txt", "waiting");
    home.dir().write("sent/mail000001.txt", "sent");
    home.dir().write("failed/old000003.txt", "any prefix counts");

    SpoolState spool;
    ASSERT_TRUE(spool_begin(spool, "a", "b", "", "s"));
    // The tmp name only has to be free in the spool: tmp000001 is taken, so 2 is used even though
    // mail000002 exists.
    EXPECT_EQ(spool.open_path, home.spool() + "/tmp000002.txt");
    ASSERT_TRUE(spool_commit(spool));
    // The committed number must be free in the spool and unused in the sent and failed
    // directories, whatever the prefix. Here 1 is in sent, 2 is in the spool and 3 is in failed,
    // so the message becomes mail000004 instead of keeping its tmp number 2.
    EXPECT_TRUE(std::filesystem::exists(home.spool() + "/mail000004.txt"));
    // Files left by earlier runs are neither read, moved nor removed.
    EXPECT_EQ(spooled("mail000002.txt"), "waiting");
    EXPECT_EQ(spooled("tmp000001.txt"), "crashed");
}

TEST_F(SpoolWriterTest, NothingWorksWithoutAnOpenMessage) {
    SpoolState spool;
    // Every step after spool_begin returns false on a state that was never begun, and none of them
    // creates a file.
    EXPECT_FALSE(spool_attach(spool, ""));
    EXPECT_FALSE(spool_send_mode(spool, ""));
    EXPECT_FALSE(spool_append_body(spool, "text"));
    EXPECT_FALSE(spool_commit(spool));
    EXPECT_TRUE(files_in(home.spool()).empty());
}

TEST_F(SpoolWriterTest, AMessageWhoseFileVanishedIsNotRecreated) {
    SpoolState spool;
    ASSERT_TRUE(spool_begin(spool, "a", "b", "", "s"));
    std::filesystem::remove(spool.open_path);
    // Once the open file is removed behind the writer's back, appending and committing fail
    // instead of starting a new file under the same path, and the spool stays empty.
    EXPECT_FALSE(spool_append_body(spool, "text"));
    EXPECT_FALSE(spool_commit(spool));
    EXPECT_TRUE(files_in(home.spool()).empty());
}

// A spool directory that cannot take a file fails at once: no search through
// 800,000 names, nothing written anywhere.
TEST_F(SpoolWriterTest, UnusableSpoolDirectoryFailsAtOnce) {
    const std::string not_a_directory = home.dir().write("plain-file", "x");
    const struct {
        const char* what;
        std::string spool_path;
    } cases[] = {
        {"not configured", ""},
        {"missing", home.dir() / "no-such-dir"},
        {"a file", not_a_directory},
        {"not writable, even for root", "/proc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case points the configuration at a different unusable spool path before beginning.
        mutable_config().mail_spool_path = c.spool_path;
        SpoolState spool;
        const auto start = Clock::now();
        EXPECT_FALSE(spool_begin(spool, "a", "b", "", "s"));
        // The time bound is what tells an immediate failure apart from one reached only after
        // every candidate name was tried.
        EXPECT_LT(Clock::now() - start, 2s);  // at once, not after trying every name
        // A failed begin leaves no open path, so later steps on this state fail as shown above.
        EXPECT_TRUE(spool.open_path.empty());
    }
}

// A full disk in the middle of a body: the half-written message is deleted,
// never committed. The child process gets a file size limit of 100 bytes.
TEST_F(SpoolWriterTest, AShortWriteDeletesTheMessage) {
    // The file size limit is set in a child process so it cannot touch the test runner; the result
    // comes back through the exit status.
    const pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // The fields "a", "b", "", "s", "", "" take 24 prefix bytes plus 3 value bytes, 27 in all.
        // The header therefore fits under 100 bytes, and only the 1000-byte body crosses the
        // limit.
        const rlimit limit{100, 100};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        SpoolState spool;
        const bool begun = spool_begin(spool, "a", "b", "", "s") && spool_attach(spool, "") && spool_send_mode(spool, "");
        // The child succeeds only if the header steps worked, the append failed, the failed append
        // closed the message by clearing open_path, and a later commit is refused.
        const bool appended = spool_append_body(spool, std::string(1000, 'x'));
        ::_exit(begun && !appended && spool.open_path.empty() && !spool_commit(spool) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The half-written tmp file is gone and nothing was committed under a mail name.
    EXPECT_TRUE(files_in(home.spool()).empty());
}

// Processes spooling at the same moment never share a name: every message
// arrives whole, under a name of its own.
TEST_F(SpoolWriterTest, ConcurrentProcessesNeverShareAName) {
    // Eight processes of 40 messages each must leave exactly 320 files.
    constexpr int kProcesses = 8;
    constexpr int kMessagesEach = 40;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t child = ::fork();
        if (child == 0) {
            for (int m = 0; m < kMessagesEach; ++m) {
                SpooledMail mail;
                mail.body = "process " + std::to_string(p) + " message " + std::to_string(m);
                // _exit ends the child without running exit handlers inherited from the test
                // runner; any failed spool gives status 1.
                if (!spool_mail(mail)) ::_exit(1);
            }
            ::_exit(0);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::vector<std::string> names = files_in(home.spool());
    ASSERT_EQ(names.size(), static_cast<std::size_t>(kProcesses * kMessagesEach));
    std::set<std::string> bodies;
    // spool_mail with only the body set writes this fixed header, in the order from, to, cc,
    // subject, attachment, send mode.
    const std::string head = field("shop@example.com") + field("ann@example.com") + field("") +
                             field("Your order") + field("") + field("");
    for (const std::string& name : names) {
        // A name still starting with tmp would mean a message was left uncommitted.
        ASSERT_TRUE(name.starts_with("mail")) << name;
        const std::string content = spooled(name);
        ASSERT_TRUE(content.starts_with(head)) << name;
        bodies.insert(content.substr(head.size()));
    }
    // Every body names its process and message number, so 320 distinct bodies are expected; fewer
    // would mean two writers shared a file or one overwrote another.
    EXPECT_EQ(bodies.size(), names.size());
}

// ---------------------------------------------------------------------------
// Starting a kivMail message

class FakeMailHost : public MailHeaderHost {
public:
    // Records the capacity of every render call so tests can check which fields were rendered and
    // with what limit. "#bad#" makes rendering fail, "#email#" is replaced by a row value, and
    // anything else comes back unchanged.
    bool render(std::string_view raw, std::size_t capacity, std::string& out) override {
        capacities.push_back(capacity);
        if (raw == "#bad#") return false;
        out = raw == "#email#" ? "row@example.com" : std::string(raw);
        return true;
    }
    // Only this one logical path resolves to a readable file; any other attachment path gives no
    // file.
    std::optional<std::string> resolve_for_reading(std::string_view logical) override {
        if (logical == "\\docs\\report.txt") return "/srv/docs/report.txt";
        return std::nullopt;
    }
    std::vector<std::size_t> capacities;
};

// Deriving from SpoolWriterTest gives each test a fresh mail home; the spool state is shared by
// email_header and the later append and commit calls.
class EmailHeaderTest : public SpoolWriterTest {
protected:
    std::string head_of(const std::string& from, const std::string& to, const std::string& cc,
                        const std::string& subject, const std::string& attach, const std::string& mode) {
        // Builds the expected header bytes in file order, where cc comes third even though it is
        // rendered after subject.
        return field(from) + field(to) + field(cc) + field(subject) + field(attach) + field(mode);
    }

    Engine engine;
    FakeMailHost host;
    SpoolState spool;
};

TEST_F(EmailHeaderTest, FieldsAreRenderedAgainstTheRowAndWrittenInOrder) {
    MailHeader header;
    header.from = "shop@example.com";
    header.to = "#email#";
    header.subject = "Order";
    header.attach = "\\docs\\report.txt";
    header.send_mode = "Text";
    ASSERT_TRUE(email_header(engine, spool, header, host));
    // from, to, subject, cc (absent: not rendered), attach, SendMode.
    EXPECT_EQ(host.capacities, (std::vector<std::size_t>{1024, 1024, 1024, 256, 512}));
    ASSERT_TRUE(spool_append_body(spool, "Body") && spool_commit(spool));
    // The to field holds the rendered row value and the attachment field holds the resolved file
    // path, not the logical one.
    EXPECT_EQ(spooled("mail000001.txt"),
              head_of("shop@example.com", "row@example.com", "", "Order", "/srv/docs/report.txt", "Text") + "Body");
}

TEST_F(EmailHeaderTest, AnAttachmentThatDoesNotResolveIsNoAttachment) {
    MailHeader header;
    header.to = "ann@example.com";
    header.attach = "\\nowhere\\x.txt";
    // An attachment that renders but does not resolve is written as an empty field and does not
    // make email_header fail.
    ASSERT_TRUE(email_header(engine, spool, header, host));
    ASSERT_TRUE(spool_commit(spool));
    EXPECT_EQ(spooled("mail000001.txt"), head_of("", "ann@example.com", "", "", "", ""));
}

TEST_F(EmailHeaderTest, FailuresLeaveNoOpenMessage) {
    MailHeader bad_attach;
    bad_attach.attach = "#bad#";
    // A failed render closes the message, so no open path remains.
    EXPECT_FALSE(email_header(engine, spool, bad_attach, host));
    EXPECT_TRUE(spool.open_path.empty());
    EXPECT_FALSE(engine.error_reported);  // the renderer reports its own failures

    // With no spool path configured, email_header fails at the spool stage and reports through the
    // engine.
    mutable_config().mail_spool_path.clear();
    EXPECT_FALSE(email_header(engine, spool, MailHeader{}, host));
    EXPECT_TRUE(spool.open_path.empty());
    EXPECT_TRUE(engine.error_reported);  // "10230"
}

// ---------------------------------------------------------------------------
// The administrator notification

TEST(NotificationTest, EveryErrorSectionIsSpooledForTheAdministrator) {
    MailHome home;
    // Both settings are on: LogSendEmail among the log keys and an AdminEmail address in the Admin
    // section.
    home.configure({.log_keys = "LogSendEmail=1\n", .extra = "[Admin]\nAdminEmail=admin@example.com\n"});
    Engine engine;
    notify_administrator(engine, "10220", "No template", "Check the name");

    const std::string& ip = server_address();
    const std::string body = "This is an automatic email sent by Kivora Server at IP " + ip +
                             ", as\nspecified by your Kivora Server configuration file (kvrsvr.ini).\n\n"
                             "The following Kivora Error has occurred:\n\n"
                             "Error Code = 10220\nExplanation = No template\nTroubleshooting Information = Check the name";
    // The notification is an ordinary spooled message. The from field names the server address,
    // the subject begins with a space, and cc, attachment and send mode are empty. The body
    // follows the six fields without a prefix, and the text must match byte for byte.
    EXPECT_EQ(read_file(home.spool() + "/mail000001.txt"),
              field("KivoraServer at IP: " + ip) + field("admin@example.com") + field("") +
                  field(" Kivora Auto Notification: Error 10220 occured at Server IP: " + ip) + field("") + field("") +
                  body);
}

TEST(NotificationTest, NothingIsSpooledUnlessLogSendEmailAndAdminEmailAreSet) {
    // Each case sets only one of the two settings.
    const MailSettings cases[] = {{.extra = "[Admin]\nAdminEmail=admin@example.com\n"},
                                  {.log_keys = "LogSendEmail=1\n"}};
    for (const MailSettings& settings : cases) {
        SCOPED_TRACE(settings.log_keys + settings.extra);
        // A fresh mail home per case, so the first case cannot leave a message that the second
        // would see.
        MailHome home;
        home.configure(settings);
        Engine engine;
        notify_administrator(engine, "10220", "e", "t");
        EXPECT_TRUE(files_in(home.spool()).empty());
    }
}

}  // namespace
}  // namespace kivora::test
