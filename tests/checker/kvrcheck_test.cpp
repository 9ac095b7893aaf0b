// kvrcheck run as a process: its output on standard output, its
// usage line on standard error and its exit statuses; and every template
// of the demo and of the reference in docs/ checked clean.
#include <gtest/gtest.h>

#include <sstream>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/temp_dir.h"

namespace kivora::test {
namespace {

const std::string kKvrcheck = std::string(KIVORA_BIN_DIR) + "/kvrcheck";

struct ProcessRun {
  int status;
  std::string out;
  std::string err;
};

// Runs kvrcheck with the arguments (each put between single quotes for the
// shell; the tests' paths hold none) and captures both streams.
ProcessRun run_kvrcheck(const std::vector<std::string>& args) {
  TempDir dir;
  std::string command = "'" + kKvrcheck + "'";
  for (const std::string& arg : args) command += " '" + arg + "'";
  command += " >'" + (dir / "out") + "' 2>'" + (dir / "err") + "' </dev/null";
  const int raw = std::system(command.c_str());
  ProcessRun run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, dir.read("out"), dir.read("err")};
  return run;
}

TEST(Kvrcheck, ACleanTemplatePrintsNothingAndExitsWithOne) {
  TempDir dir;
  const std::string path = dir.write("ok.kvt", "<html><kivSet #a# = 1>\n<kivIf #a eq 1#>yes</kivIf></html>\n");
  const ProcessRun run = run_kvrcheck({path});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
}

TEST(Kvrcheck, AnEmptyFileExitsWithOne) {
  TempDir dir;
  const ProcessRun run = run_kvrcheck({dir.write("empty.kvt", "")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
}

TEST(Kvrcheck, ErrorsAreEchoedAndNumberedOnStandardOutput) {
  TempDir dir;
  const std::string path = dir.write("bad.kvt", "<p>\n<kivFoo><kivSet x = 1>\n<kivIf #a#>\nlast line");
  const ProcessRun run = run_kvrcheck({path, "ignored-second-argument"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "<kivFoo><kivSet x = 1>\n"
            "2: Wrong kivTag: kivFoo\n"
            "2: Syntax error with the variable in kivSet\n"
            "last line\n"
            "4: kivIf and /kivIf are unbalanced\n");
  EXPECT_EQ(run.err, "");
  // The program keeps no state between runs.
  EXPECT_EQ(run_kvrcheck({path}).out, run.out);
}

TEST(Kvrcheck, AMissingFile) {
  const ProcessRun run = run_kvrcheck({"/nonexistent/kivora/none.kvt"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Error: Open Template Failed\n");
}

TEST(Kvrcheck, ADirectoryCannotBeRead) {
  TempDir dir;
  const ProcessRun run = run_kvrcheck({dir.str()});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Error: Open Template Failed\n");
}

TEST(Kvrcheck, AnUnterminatedCommentExitsWithZeroSilently) {
  TempDir dir;
  const ProcessRun run = run_kvrcheck({dir.write("c.kvt", "<kivFoo>\n<!-- never closed\n")});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
}

TEST(Kvrcheck, ATemplateEndingInALessThan) {
  TempDir dir;
  const ProcessRun run = run_kvrcheck({dir.write("lt.kvt", "<p>text</p>\n<")});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "<\n2: Unbalancing <, missing >\n");
}

TEST(Kvrcheck, WithoutAnArgumentPrintsUsageAndExitsWithTwo) {
  const ProcessRun run = run_kvrcheck({});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "usage: kvrcheck TEMPLATE.kvt\n");
}

TEST(Kvrcheck, ReadsNoEnvironment) {
  TempDir dir;
  const std::string path = dir.write("e.kvt", "<kivFoo>");
  const std::string command = "env -i KIVORA_HOME=/nonexistent '" + kKvrcheck + "' '" + path +
                              "' >'" + (dir / "out") + "' 2>&1";
  const int raw = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 1);
  EXPECT_EQ(dir.read("out"), "<kivFoo>\n1: Wrong kivTag: kivFoo\n");
}

// The demo's templates and the reference's examples must stay clean: no
// message, status 1.
TEST(Kvrcheck, EveryDemoTemplateIsClean) {
  for (const char* folder : {"examples", "docs"}) {
    const std::filesystem::path root = std::filesystem::path(KIVORA_SOURCE_DIR) / folder;
    ASSERT_TRUE(std::filesystem::is_directory(root)) << root;
    int checked = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file() || entry.path().extension() != ".kvt") continue;
      const ProcessRun run = run_kvrcheck({entry.path().string()});
      EXPECT_EQ(run.status, 1) << entry.path();
      EXPECT_EQ(run.out, "") << entry.path();
      ++checked;
    }
    EXPECT_GT(checked, 0) << root;
  }
}

}  // namespace
}  // namespace kivora::test
