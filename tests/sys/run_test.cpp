// kivRun: command lines split without a shell, the engine's own ">" handling
// (which values from the request cannot reach), and programs run, captured,
// timed out and refused.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/config.h"
#include "engine/sys/command_line.h"
#include "engine/sys/run_tag.h"
#include "engine/template/block_executor.h"
#include "tests/sys/sys_test_support.h"

namespace kivora {
namespace {

using test::SysHarness;

TEST(CommandLineTest, ArgumentsSplitAtBlanksAndQuotesGroup) {
    struct Case {
        const char* line;
        std::vector<std::string> arguments;
    };
    // Blanks and tabs separate arguments, and double quotes group text, even in the middle of a
    // word ("a\"b c\"d" gives "ab cd"). A doubled quote inside quotes gives one literal quote, ""
    // gives an empty argument, an unclosed quote runs to the end of the line, and ";" and "|" are
    // plain text.
    const std::vector<Case> cases = {
        {"echo a  b\tc", {"echo", "a", "b", "c"}},
        {"  echo  ", {"echo"}},
        {"", {}},
        {"printf \"%s|\" \"two words\"", {"printf", "%s|", "two words"}},
        {"echo \"say \"\"hi\"\"\"", {"echo", "say \"hi\""}},
        {"echo a\"b c\"d", {"echo", "ab cd"}},
        {"echo \"\"", {"echo", ""}},
        {"echo \"open", {"echo", "open"}},
        {"echo ;rm -rf x|y", {"echo", ";rm", "-rf", "x|y"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::string> texts;
        // Only the text of each WrittenArgument is compared.
        for (const WrittenArgument& argument : split_written_command(c.line)) texts.push_back(argument.text);
        EXPECT_EQ(texts, c.arguments);
    }
}

TEST(CommandLineTest, ProgramsAreFoundOnPath) {
    int error = 0;
    // A bare name is searched along PATH, while an absolute path comes back unchanged.
    EXPECT_EQ(std::filesystem::path(find_program("sh", error)).filename(), "sh");
    EXPECT_EQ(find_program("/bin/sh", error), "/bin/sh");
    // On failure find_program returns "" and sets error: ENOENT for a missing program, EACCES for
    // a file that exists but is not executable.
    EXPECT_EQ(find_program("no-such-program-kvr", error), "");
    EXPECT_EQ(error, ENOENT);
    const test::TempDir dir;
    const std::string plain = dir.write("plain", "data");
    EXPECT_EQ(find_program(plain, error), "");  // not executable
    EXPECT_EQ(error, EACCES);
    EXPECT_EQ(find_program("", error), "");
}

class RunTagTest : public ::testing::Test {
protected:
    RunTagTest() {
        // The whole process-wide config is saved, but only the two kivRun fields changed below are
        // restored.
        saved_ = config();
        mutable_config().kivrun_enabled = 1;
        mutable_config().kivrun_password.clear();
        // The 10210 text refers to #EXEFile#, the variable the missing-program test checks.
        h.home.write("kvr_msg.ini",
                     "[ErrorMsg]\n00000header=[\n00000c=(\n00000e=)\n00000t=|\n00000footer=]\n"
                     "10210c=cannot start #EXEFile#\n10510c=x\n10530c=x\n10610c=x\n10620c=x\n");
        // TMP points at the harness home, so any capture file the tag leaves behind is where
        // capture_files looks for it.
        setenv("TMP", h.home.str().c_str(), 1);
    }
    ~RunTagTest() override {
        mutable_config().kivrun_enabled = saved_.kivrun_enabled;
        mutable_config().kivrun_password = saved_.kivrun_password;
        unsetenv("TMP");
    }

    BlockResult run(const std::string& text) {
        template_text_ = text;
        ExprScanner scanner(template_text_);
        return execute_block(h.engine, scanner, template_text_, kOutputOn);
    }

    // Files left in the temporary directory by the tag.
    int capture_files() const {
        int count = 0;
        // Counts names starting with "kvr" except ".ini" files, which leaves out kvr_msg.ini; a
        // nonzero count means the tag did not remove its temporary output file.
        for (const auto& entry : std::filesystem::directory_iterator(h.home.str()))
            count += entry.path().filename().string().rfind("kvr", 0) == 0 && entry.path().extension() != ".ini";
        return count;
    }

    SysHarness h;
    std::string template_text_;
    ServerConfig saved_;
};

TEST_F(RunTagTest, OutputIsCapturedIntoTheVariable) {
    struct Case {
        const char* tag;
        const char* output;
    };
    // Doubled quotes inside InPara become literal quotes for printf. With type="win32", echo
    // prints only "x", and the check after the loop shows that no ignored.txt was created. A
    // program that prints nothing leaves out empty.
    const std::vector<Case> cases = {
        {R"(<kivRun Exe="/bin/echo hello  world" OutVar=out>)", "hello world\n"},
        {R"(<kivRun Exe="printf" InPara="""%s|%s"" ""a b"" c" OutVar=out>)", "a b|c"},
        {R"(<kivRun exe="echo" inpara="x > ignored.txt" outvar="out" type="win32">)", "x\n"},
        {R"(<kivRun Exe="true" OutVar=out>)", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        EXPECT_EQ(run(c.tag), BlockResult::Completed);
        EXPECT_EQ(h.var("out"), c.output);
    }
    EXPECT_FALSE(std::filesystem::exists((h.home.path() / "ignored.txt").string()));
    EXPECT_EQ(capture_files(), 0);
}

TEST_F(RunTagTest, RedirectionWrittenInTheTemplateGoesToTheFile) {
    // Writing .keep creates the "out" directory that both entries below map.
    const std::string out_dir = h.home.write("out/.keep", "");
    // Both entries map the same directory, but "\ro" denies writing, so only the logical name
    // decides whether output may be redirected into it.
    h.set_entries({{.read_allowed = 1, .write_allowed = 1, .logical_path = "\\out",
                    .physical_path = (h.home.path() / "out").string(), .read_password = {}, .write_password = {}},
                   {.read_allowed = 1, .write_allowed = 0, .logical_path = "\\ro",
                    .physical_path = (h.home.path() / "out").string(), .read_password = {}, .write_password = {}}});
    // The ">" is written in the template, so the output of "echo one two" goes to the file that
    // "\out\out.txt" maps to.
    EXPECT_EQ(run("<kivRun Exe=\"echo one\" InPara=\"two > \\out\\out.txt\">"), BlockResult::Completed);
    EXPECT_EQ(h.home.read("out/out.txt"), "one two\n");

    // The output name is a logical file name: unmapped, read-only or climbing
    // names are refused before the program starts.
    const std::string beside = (h.home.path() / "beside.txt").string();
    // An absolute physical path is not a logical name and reports 10510 like the climbing name,
    // while the read-only entry reports 10530.
    for (const std::string& name : {beside, std::string("\\out\\..\\beside.txt"), std::string("\\ro\\x.txt")}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(run("<kivRun Exe=\"echo one\" InPara=\"two > " + name + "\">"), BlockResult::Failed);
    }
    EXPECT_FALSE(std::filesystem::exists(beside));
    EXPECT_FALSE(std::filesystem::exists(h.home.path() / "out/x.txt"));
    EXPECT_EQ(h.reported_codes(), "10510 10510 10530");
}

TEST_F(RunTagTest, ValuesFromTheRequestCannotRedirect) {
    const std::string target = (h.home.path() / "evil.txt").string();
    // The ">" arrives inside a variable's value, so echo prints it as text and no file is created.
    ASSERT_TRUE(set_variable(h.engine, "p", "hi > " + target, 0));
    EXPECT_EQ(run("<kivRun Exe=\"echo\" InPara=\"#p#\" OutVar=out>"), BlockResult::Completed);
    EXPECT_EQ(h.var("out"), "hi > " + target + "\n");
    EXPECT_FALSE(std::filesystem::exists(target));

    RunCommand command;
    // The command text keeps the expanded "hi > ...", but output_file comes only from the written
    // "> a" joined with the InPara "b", giving "ab".
    ASSERT_TRUE(build_run_command(h.engine, "echo #p# > a", std::string("b"), command));
    EXPECT_EQ(command.command, "echo hi > " + target);
    EXPECT_EQ(command.output_file, "ab");
}

TEST_F(RunTagTest, ValuesNeverAddArgumentsOrCloseQuotes) {
    struct Case {
        const char* value;  // of the variable p
        const char* exe;
        const char* in_para;
        std::vector<std::string> arguments;
    };
    // A value stays one argument whatever blanks or quotes it holds. An empty value unquoted adds
    // no argument, but quoted it adds an empty one. A function result is treated the same way, and
    // "a##b" passes through as written.
    const std::vector<Case> cases = {
        {"a b", "printf", "\"%s|\" #p#", {"printf", "%s|", "a b"}},
        {"x\" \"y", "printf", "\"%s|\" #p#", {"printf", "%s|", "x\" \"y"}},
        {"a\"\" b", "printf", "\"[#p#]\"", {"printf", "[a\"\" b]"}},
        {"-n /etc/passwd", "cat", "-- #p#", {"cat", "--", "-n /etc/passwd"}},
        {"", "printf", "#p# tail", {"printf", "tail"}},
        {"", "printf", "\"#p#\" tail", {"printf", "", "tail"}},
        {"a b c", "printf", "#Left(p, 3)#", {"printf", "a b"}},
        {"echo", "#p#", "a##b", {"echo", "a##b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in_para + std::string(" with ") + c.value);
        ASSERT_TRUE(set_variable(h.engine, "p", c.value, 0));
        RunCommand command;
        ASSERT_TRUE(build_run_command(h.engine, c.exe, std::string(c.in_para), command));
        EXPECT_EQ(command.arguments, c.arguments);
    }
    // Each reference is expanded once: what the log shows is what the program got.
    RunCommand random;
    // Rnd gives a new value on every expansion, so a command text equal to "echo " plus the
    // argument shows the reference was expanded once and that one result was used for both.
    ASSERT_TRUE(build_run_command(h.engine, "echo", std::string("#Rnd(1000000)#"), random));
    ASSERT_EQ(random.arguments.size(), 2u);
    EXPECT_EQ(random.command, "echo " + random.arguments[1]);

    // End to end: printf sees one argument, blanks and quotes included.
    ASSERT_TRUE(set_variable(h.engine, "p", "one \"two\" three", 0));
    // Inside the tag attribute, doubled quotes produce the quotes printf needs around "[%s]", and
    // p still reaches printf as one argument.
    EXPECT_EQ(run("<kivRun Exe=\"printf\" InPara=\"\"\"[%s]\"\" #p#\" OutVar=out>"), BlockResult::Completed);
    EXPECT_EQ(h.var("out"), "[one \"two\" three]");
}

TEST_F(RunTagTest, MissingProgramReportsAndContinues) {
    // The tag still completes, sets EXEFile to the whole Exe text, reports 10210, prints the text
    // after the tag and leaves no capture file.
    EXPECT_EQ(run("<kivRun Exe=\"no-such-program-kvr arg\" OutVar=out>after"), BlockResult::Completed);
    EXPECT_EQ(h.var("EXEFile"), "no-such-program-kvr arg");
    EXPECT_EQ(h.reported_codes(), "10210");
    EXPECT_NE(h.page().find("after"), std::string::npos);
    EXPECT_EQ(capture_files(), 0);
}

TEST_F(RunTagTest, GuardsRefuseTheTag) {
    // A wrong password reports 10620, while permit_run off and kivrun_enabled 0 each report 10610;
    // the tag without a closing ">" fails without a code.
    mutable_config().kivrun_password = "s3cret";
    EXPECT_EQ(run("<kivRun Exe=\"echo\" Password=\"wrong\">"), BlockResult::Failed);
    EXPECT_EQ(run("<kivRun Exe=\"echo\" Password=\"s3cret\" OutVar=out>"), BlockResult::Completed);
    h.engine.permit_run = false;
    EXPECT_EQ(run("<kivRun Exe=\"echo\" Password=\"s3cret\">"), BlockResult::Failed);
    h.engine.permit_run = true;
    mutable_config().kivrun_enabled = 0;
    EXPECT_EQ(run("<kivRun Exe=\"echo\" Password=\"s3cret\">"), BlockResult::Failed);
    EXPECT_EQ(h.reported_codes(), "10620 10610 10610");
    EXPECT_EQ(run("<kivRun Exe=\"echo\""), BlockResult::Failed);
}

TEST_F(RunTagTest, TimeoutLeavesTheProgramRunningAndItIsReapedLater) {
    const auto start = std::chrono::steady_clock::now();
    // Timeout=0 returns within 500 ms while "sleep 1" keeps running; "INFINITE" waits for the
    // program; Timeout=1 with "sleep 2" returns with an empty out and no capture file.
    EXPECT_EQ(run("<kivRun Exe=\"sleep 1\" Timeout=0>"), BlockResult::Completed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(run("<kivRun Exe=\"sleep 0\" Timeout=\"INFINITE\">"), BlockResult::Completed);
    EXPECT_EQ(run("<kivRun Exe=\"sleep 2\" Timeout=1 OutVar=out>"), BlockResult::Completed);
    EXPECT_EQ(h.var("out"), "");
    EXPECT_EQ(capture_files(), 0);
    // "sleep 1" ends about 1 s in and "sleep 2" about 2 s in, so after this wait both have exited
    // but may not yet have been reaped.
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    EXPECT_EQ(run("<kivRun Exe=\"true\">"), BlockResult::Completed);  // reaps the sleepers that ended
    // -1 with ECHILD means the process has no children left, so the "true" run reaped both
    // sleepers as well as itself.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);                   // no child left, dead or alive
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(RunTagTest, HugeOutputFailsWithoutHoldingIt) {
    // 100,000,000 bytes of output make the tag fail, leave out unset, and leave no capture file
    // behind.
    EXPECT_EQ(run("<kivRun Exe=\"head -c 100000000 /dev/zero\" OutVar=out>"), BlockResult::Failed);
    EXPECT_EQ(h.var("out"), "<undefined>");
    EXPECT_EQ(capture_files(), 0);
}

}  // namespace
}  // namespace kivora
