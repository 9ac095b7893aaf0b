/*
 * Tests the request log: open_log opens kivora.log in the configured directory, emptying it unless
 * LogAppend is set, and log writes a message only when logging is on and the message level is at
 * least the threshold. The fixture sets the configuration directly instead of loading a file, then
 * calls open_log. Messages logged in pieces must join into one line, and lines written by several
 * forked processes at once must never mix.
 */
#include "engine/core/log.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <sstream>

#include "engine/core/config.h"
#include "tests/support/temp_dir.h"

namespace kivora {
namespace {

// Points the log at a fresh directory; the configuration is set directly, as
// load_config would leave it.
class LogTest : public ::testing::Test {
protected:
    // The path is cleared and the log reopened so that no file in dir_ stays open when the
    // directory is removed; then the configuration returns to defaults.
    void TearDown() override {
        mutable_config().log_file_path.clear();
        open_log();  // forget the directory before it goes away
        mutable_config() = ServerConfig{};
    }

    // An empty dir means the fixture's own directory; the result is that of open_log.
    bool open(int level, int append = 0, std::string dir = "") {
        ServerConfig& c = mutable_config();
        c.log_level = level;
        c.log_append = append;
        c.log_file_path = dir.empty() ? dir_.str() : dir;
        return open_log();
    }
    std::string contents() const { return dir_.read("kivora.log"); }
    bool log_exists() const { return ::access((dir_ / "kivora.log").c_str(), F_OK) == 0; }

    test::TempDir dir_;
};

TEST_F(LogTest, ThresholdDecidesWhatIsWritten) {
    struct Case {
        int threshold;
        const char* written;  // of the messages "1", "2", "3"
    };
    // Threshold 0 turns logging off; otherwise levels at or above the threshold are written, so
    // threshold 2 keeps "2" and "3".
    const Case cases[] = {{0, ""}, {1, "123"}, {2, "23"}, {3, "3"}, {4, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.threshold);
        ASSERT_TRUE(open(c.threshold));
        for (const char* level : {"1", "2", "3"}) {
            // log_enabled must agree with whether the message actually appears.
            EXPECT_EQ(log_enabled(level[0] - '0'), std::string(c.written).find(level) != std::string::npos);
            // A skipped message still reports success.
            EXPECT_TRUE(log(level[0] - '0', level));
        }
        EXPECT_TRUE(flush_log());  // the pieces form no line of their own
        EXPECT_EQ(contents(), c.written);
    }
}

TEST_F(LogTest, CallsFormOneLineInOrder) {
    ASSERT_TRUE(open(kLogTrace));
    log(kLogTrace, "Template File is ");
    log(kLogTrace, "x.kvt");
    log(kLogTrace, "\n");
    // The three trace pieces form one line, and the error line follows it in call order.
    log(kLogError, "Error: Open Template Failed\n");
    EXPECT_EQ(contents(), "Template File is x.kvt\nError: Open Template Failed\n");
}

TEST_F(LogTest, OpenEmptiesTheLogUnlessAppending) {
    dir_.write("kivora.log", "old\n");
    ASSERT_TRUE(open(0, 1));
    EXPECT_EQ(contents(), "old\n");
    ASSERT_TRUE(open(0, 0));  // even with logging off
    EXPECT_EQ(contents(), "");

    // Appending again after the log was emptied shows only the new line.
    ASSERT_TRUE(open(kLogTrace, 1));
    log(kLogTrace, "next\n");
    EXPECT_EQ(contents(), "next\n");
}

TEST_F(LogTest, OpenCreatesTheFile) {
    ASSERT_TRUE(open(0, 1));
    EXPECT_TRUE(log_exists());
}

TEST_F(LogTest, MissingDirectoryDisablesLogging) {
    const std::string missing = dir_ / "none";
    // A missing directory makes open fail and later calls return false; the directory is not
    // created.
    EXPECT_FALSE(open(kLogTrace, 0, missing));
    EXPECT_FALSE(log(kLogError, "lost\n"));
    EXPECT_FALSE(log_time_of_day());
    EXPECT_EQ(::access(missing.c_str(), F_OK), -1);
}

TEST_F(LogTest, EmptyLogFilePathLogsNothing) {
    ASSERT_TRUE(open(kLogTrace));
    mutable_config().log_file_path.clear();
    // Reopening with an empty path closes the previous file, so logging then fails.
    EXPECT_FALSE(open_log());
    EXPECT_FALSE(log(kLogError, "lost\n"));
    EXPECT_EQ(contents(), "");
}

TEST_F(LogTest, SkippedMessagesTouchNoFile) {
    ASSERT_TRUE(open(kLogError));
    ASSERT_EQ(std::remove((dir_ / "kivora.log").c_str()), 0);
    // A message below the threshold returns true without recreating the removed file.
    EXPECT_TRUE(log(kLogTrace, "skipped\n"));
    EXPECT_FALSE(log_exists());
}

TEST_F(LogTest, TimeOfDayIsOneLine) {
    ASSERT_TRUE(open(kLogTrace));
    EXPECT_TRUE(log_time_of_day());
    const std::string line = contents();
    int hours = -1, minutes = -1, seconds = -1, length = 0;
    // The line must be HH:MM:SS and a newline, 9 characters in all; %n records how far the scan
    // got.
    ASSERT_EQ(std::sscanf(line.c_str(), "%2d:%2d:%2d\n%n", &hours, &minutes, &seconds, &length), 3);
    EXPECT_EQ(line.size(), 9u);
    EXPECT_EQ(length, 9);
    // Seconds up to 60 are allowed for a leap second.
    EXPECT_TRUE(hours < 24 && minutes < 60 && seconds < 61) << line;
}

// Long messages, different per process and per message, make a split visible.
std::string message_body(int process, int message) {
    // The length is 1000 plus (37 * message) % 3000; message 100 gives 3700 % 3000 = 700, so 1700
    // copies of the process's letter.
    return std::string(1000 + 37 * message % 3000, static_cast<char>('a' + process));
}

// Several processes append at once; every message must arrive whole.
TEST_F(LogTest, ConcurrentProcessesNeverSplitAMessage) {
    // Opened before forking so every child inherits the open log in append mode.
    ASSERT_TRUE(open(kLogTrace, 1));
    constexpr int kProcesses = 6;
    constexpr int kMessages = 200;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Each line is logged in three pieces, as the engine logs many
            // of its lines; still no line may mix with another process's.
            for (int m = 0; m < kMessages; ++m) {
                log(kLogTrace, "<" + std::to_string(p) + ":" + std::to_string(m) + ":");
                log(kLogTrace, message_body(p, m));
                log(kLogTrace, ">\n");
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    std::istringstream lines(contents());
    std::map<int, int> next_message;  // per process: messages arrive in call order
    std::string line;
    int total = 0;
    while (std::getline(lines, line)) {
        int p = -1;
        int n = -1;
        int body_at = 0;
        // body_at marks where the body starts after the "<p:n:" prefix.
        ASSERT_EQ(std::sscanf(line.c_str(), "<%d:%d:%n", &p, &n, &body_at), 2) << line.substr(0, 40);
        ASSERT_TRUE(p >= 0 && p < kProcesses) << line.substr(0, 40);
        // map operator[] starts each process at 0, so messages must arrive 0, 1, 2 in order.
        EXPECT_EQ(n, next_message[p]++);
        EXPECT_EQ(line.substr(static_cast<std::size_t>(body_at)), message_body(p, n) + ">");
        ++total;
    }
    // All 1200 lines must arrive; a split message would fail the prefix scan or the body match
    // above.
    EXPECT_EQ(total, kProcesses * kMessages);
}

}  // namespace
}  // namespace kivora
