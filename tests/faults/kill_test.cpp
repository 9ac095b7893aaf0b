// kvrcgi killed (SIGKILL) at random moments of its work: spooling mail, writing
// kvrsvr.ini through KivIniPut, copying a file. Whatever the moment, what it
// leaves is whole: a spooled message is complete or absent, kvrsvr.ini is one
// of the versions written, a copy's target is the old file or the whole copy;
// and the next request is served as usual.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "engine/mail/spool_format.h"
#include "engine/platform/unique_file.h"
#include "tests/support/run_cgi.h"
#include "tests/support/temp_dir.h"

namespace kivora::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The number of rounds per test, each starting and killing one kvrcgi process.
constexpr int kKills = 12;

class KillTest : public ::testing::Test {
protected:
    // Writing a placeholder file creates each directory. The message file holds only an empty
    // ErrorMsg section.
    void SetUp() override {
        home.write("log/.keep", "");
        home.write("spool/.keep", "");
        home.write("data/.keep", "");
        home.write("kvr_msg.ini", "[ErrorMsg]\n");
        write_config("");
    }

    // Points logging, the mail spool and the file mapping for \data at directories under home.
    // extra is appended last, so a test's sections follow the base ones, and the full text stays
    // in config_text for later comparison.
    void write_config(const std::string& extra) {
        config_text = "[Admin]\nAdminPassword=pw\n[Log]\nLogLevel=1\nLogFilePath=" + home / "log" +
                      "\n[SMTP]\nMailSpoolPath=" + home / "spool" +
                      "\nSMTP_Server=127.0.0.1\nSMTP_Port=1\n[File IO]\nFileIOLogicalPath1=\\data\n"
                      "FileIOPhysicalPath1=" + home / "data" + "\nFileRead1=1\nFileWrite1=1\n" + extra;
        home.write("kvrsvr.ini", config_text);
    }

    std::map<std::string, std::string> environment(const std::string& page) const {
        return {{"KIVORA_HOME", home.str()},
                {"REQUEST_METHOD", "GET"},
                {"QUERY_STRING", "template=" + home / page},
                {"GATEWAY_INTERFACE", "CGI/1.1"}};
    }

    // Starts kvrcgi on `page` with its output thrown away; the caller kills it.
    pid_t start(const std::string& page) const {
        // The environment is built before fork, so between fork and execve the child only opens,
        // duplicates and execs.
        const std::map<std::string, std::string> env = environment(page);
        std::vector<std::string> entries;
        for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
        // The sanitizer options and PATH are passed on, since execve gives the child only envp and
        // none of this process's environment.
        for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "PATH"})
            if (const char* value = getenv(keep)) entries.push_back(std::string(keep) + "=" + value);
        std::vector<char*> envp;
        // envp points into the strings in entries, which must stay alive until execve. Both live
        // in this frame.
        for (std::string& entry : entries) envp.push_back(entry.data());
        envp.push_back(nullptr);
        const std::string program = kvrcgi_path();
        const pid_t child = fork();
        if (child == 0) {
            // Standard input and output go to /dev/null, and standard error is left as it is.
            const int null = ::open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
            execve(program.c_str(), argv, envp.data());
            // Reached only if execve fails. _exit leaves the forked copy without running exit
            // handlers or test-framework cleanup.
            _exit(127);
        }
        return child;
    }

    // How long one undisturbed run of the page takes; the kills fall inside it.
    Clock::duration undisturbed_run(const std::string& page) const {
        const auto begin = Clock::now();
        const CgiResult result = run_kvrcgi(environment(page));
        EXPECT_EQ(result.exit_status, 0);
        return Clock::now() - begin;
    }

    // Runs the page `kKills` times, each killed after a random part of `span`.
    void kill_at_random(const std::string& page, Clock::duration span, const std::function<void()>& check) {
        // A fixed seed makes the kill delays repeat from run to run.
        std::mt19937 random(20261212);
        const auto span_us = std::chrono::duration_cast<std::chrono::microseconds>(span).count();
        for (int round = 0; round < kKills; ++round) {
            // The divisor is at least 1, so a span under one microsecond does not divide by zero.
            // With a span of 250000 us the delay falls between 0 and 249999.
            const long delay = static_cast<long>(random() % static_cast<unsigned long>(std::max<long long>(span_us, 1)));
            SCOPED_TRACE("killed after " + std::to_string(delay) + " us");
            const pid_t child = start(page);
            std::this_thread::sleep_for(std::chrono::microseconds(delay));
            ::kill(child, SIGKILL);
            int status = 0;
            ::waitpid(child, &status, 0);
            check();
        }
    }

    // The next request after a kill is served whole.
    void expect_next_request_served() {
        // A page with no tags must come back as the header followed by the text unchanged.
        home.write("plain.kvt", "<p>still serving</p>");
        EXPECT_EQ(run_kvrcgi(environment("plain.kvt")).output, "Content-type: text/html\n\n<p>still serving</p>");
    }

    TempDir home;
    std::string config_text;
};

// The body of message i, as the spooling page writes it.
std::string message_body(int i) {
    // The same text the spooling page writes inside each kivMail: a numbered first line and 200
    // filler lines, about 11 KB.
    std::string body = "message " + std::to_string(i) + "\n";
    for (int line = 0; line < 200; ++line) body += "line of the body that fills the message to some size\n";
    return body + "END";  // the line feed before the close tag is not part of the message
}

// The page spools 300 messages with subjects "m 1" to "m 300". Each check opens only files with
// final spool names, recovers i from the subject and compares the body with message_body(i). The
// 64 KiB buffer holds a whole message.
TEST_F(KillTest, SpoolingLeavesEveryMessageCompleteOrAbsent) {
    std::string page = "<kivFor #i# = 1 to 300><kivMail To=\"a@example.org\" From=\"b@example.org\" Subject=\"m #i#\">"
                       "message #i#\n";
    for (int line = 0; line < 200; ++line) page += "line of the body that fills the message to some size\n";
    page += "END\n</kivMail></kivFor>done";
    home.write("spool.kvt", page);
    const auto span = undisturbed_run("spool.kvt");

    kill_at_random("spool.kvt", span, [&] {
        for (const auto& entry : fs::directory_iterator(home / "spool")) {
            const std::string name = entry.path().filename().string();
            if (!is_final_spool_name(name)) continue;
            SCOPED_TRACE(name);
            const platform::UniqueFd file(::open(entry.path().c_str(), O_RDONLY));
            SpoolFields fields;
            ASSERT_TRUE(read_spool_fields(file.get(), fields));
            const std::smatch number = [&] {
                std::smatch match;
                std::regex_match(fields.subject, match, std::regex("m ([0-9]+)"));
                return match;
            }();
            // Two entries, the whole match and one group, mean the subject was exactly "m "
            // followed by digits.
            ASSERT_EQ(number.size(), 2u) << fields.subject;
            std::string body(1 << 16, '\0');
            const long got = platform::read_full(file.get(), body.data(), body.size());
            // The count is clamped at zero before the resize, so a negative return cannot turn
            // into a huge size.
            body.resize(static_cast<std::size_t>(std::max(got, 0L)));
            EXPECT_TRUE(body == message_body(std::stoi(number[1].str()))) << "a message of " << body.size() << " bytes";
        }
    });
    expect_next_request_served();
}

// 3000 padding keys make each write slow enough to be caught in the middle. Every check finds the
// Counter value, builds what the original would be with that value, and requires the file to equal
// it byte for byte.
TEST_F(KillTest, ConfigurationWriteLeavesTheOldOrTheNewFile) {
    // A configuration with much in it, so that every write takes a while.
    std::string padding = "[Padding]\n";
    for (int i = 0; i < 3000; ++i) padding += "Key" + std::to_string(i) + "=value number " + std::to_string(i) + "\n";
    write_config("[Main]\nCounter=0\n" + padding);
    const std::string original = config_text;
    home.write("put.kvt", "<kivFor #i# = 1 to 200><kivSet #ok# = #KivIniPut(\"Main\", \"Counter\", i, \"pw\")#></kivFor>done");
    const auto span = undisturbed_run("put.kvt");
    // Restores Counter=0 for the first killed round. Later rounds start from what the previous one
    // left, which is allowed because any counter value is accepted.
    home.write("kvrsvr.ini", original);

    kill_at_random("put.kvt", span, [&] {
        const std::string now = home.read("kvrsvr.ini");
        std::smatch counter;
        ASSERT_TRUE(std::regex_search(now, counter, std::regex("\nCounter=([0-9]+)\n"))) << now.substr(0, 400);
        std::string expected = original;
        // 10 is the length of "Counter=0\n".
        expected.replace(expected.find("Counter=0\n"), 10, "Counter=" + counter[1].str() + "\n");
        EXPECT_TRUE(now == expected) << "kvrsvr.ini is neither the old nor a new version";
    });
    expect_next_request_served();
}

TEST_F(KillTest, FileCopyLeavesTheOldTargetOrTheWholeCopy) {
    // 48u << 20 is 50,331,648 bytes, a copy long enough for the kills to land during it. Each
    // check resets the target so that every round starts from the old file.
    const std::string source(48u << 20, 'n');
    const std::string old_target = "the old target\n";
    home.write("data/source.bin", source);
    home.write("data/target.bin", old_target);
    home.write("copy.kvt", "<kivFileCopy from=\"\\data\\source.bin\" to=\"\\data\\target.bin\">done");
    const auto span = undisturbed_run("copy.kvt");

    kill_at_random("copy.kvt", span, [&] {
        const std::string now = home.read("data/target.bin");
        EXPECT_TRUE(now == old_target || now == source) << "the target holds " << now.size() << " bytes";
        home.write("data/target.bin", old_target);
    });
    expect_next_request_served();
    // After all the kills, one full run must still finish and leave the complete copy in place.
    EXPECT_EQ(run_kvrcgi(environment("copy.kvt")).output, "Content-type: text/html\n\ndone");
    EXPECT_TRUE(home.read("data/target.bin") == source);
}

}  // namespace
}  // namespace kivora::test
