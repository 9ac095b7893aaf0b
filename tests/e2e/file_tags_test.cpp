// File access end to end: kvrcgi runs templates that use the file tags,
// kivEval and kivCheck over a fixture File IO configuration:
//   \data          -> data/     read and write
//   \data\private  -> private/  read and write, with read and write passwords
//   \ro            -> ro/       read only
//   \temp          -> uploads/  read and write
//   \site          -> site/     read only (the templates' own directory)
// beside.txt lies next to the mapped directories; no name may reach it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_cgi.h"
#include "tests/support/temp_dir.h"

namespace kivora::test {
namespace {

namespace fs = std::filesystem;

// Every template page here is sent with this header; run_cases puts it before each expected body.
const std::string kHtml = "Content-type: text/html\n\n";

// Messages are kept short so expected pages stay short. The 00000 entries frame each error, and
// #CurFileName__# is replaced by the file name as the tag gave it, not the physical path: a
// refused write on \ro\r.txt reads "no write \ro\r.txt".
const std::string kCatalogue =
    "[ErrorMsg]\n00000header=[\n00000c=(\n00000e=)\n00000t=|\n00000footer=]\n"
    "10260c=missing attribute\n10510c=no path #CurFileName__#\n10520c=no read #CurFileName__#\n"
    "10530c=no write #CurFileName__#\n10650c=bad read password\n10660c=bad write password\n"
    "12080c=run failed\n";

// Builds the text an error adds to the page: "[" from the header, "(" before the Error Code line,
// ")" after it, "|" and the closing "]". These codes have no e or t entries, so nothing follows
// those marks. For 10650 this gives "[(Error Code = 10650: bad read password)|]".
std::string error_section(const std::string& code, const std::string& message) {
    return "[(Error Code = " + code + ": " + message + ")|]";
}
// A tag that fails while running gives 12080 and output stops there: cases expect the "a" before
// such a tag but never the "b" after it.
const std::string kRunFailed = error_section("12080", "run failed");

// Each search resumes past the inserted text, so a replacement that contains the searched text is
// not replaced again and the loop ends.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// what labels the case in failure traces; query is appended straight after the template path, so
// it starts with &.
struct PageCase {
    const char* what;
    std::string content;
    std::string body;  // the response after its header
    std::string query = "";
};

class FileTagsTest : public ::testing::Test {
protected:
    // Each mapped directory gets one file, and beside.txt sits in the home outside every mapping;
    // data/dir is an empty directory for the open, read and delete cases. LogAppend=1 keeps the
    // lines of every request in a test, since each case is its own kvrcgi run.
    void SetUp() override {
        home.write("log/.keep", "");
        home.write("data/a.txt", "alpha\nbeta\n");
        home.write("private/p.txt", "secret\n");
        home.write("ro/r.txt", "read only\n");
        home.write("uploads/kvrUp1", "uploaded\n");
        home.write("beside.txt", "untouched\n");
        fs::create_directories(home / "data/dir");
        std::string ini = "[Log]\nLogLevel=1\nLogAppend=1\nLogFilePath=" + home / "log" + "\n[File IO]\n";
        // Fields are logical path, physical directory under the home, read flag, write flag, read
        // password and write password. The private entry is written with forward slashes while
        // templates name it with backslashes, and both forms find it.
        const std::vector<std::vector<std::string>> entries = {
            {"\\data", "data", "1", "1", "", ""},
            {"/data/private", "private", "1", "1", "rp", "wp"},
            {"\\ro", "ro", "1", "0", "", ""},
            {"\\temp", "uploads", "1", "1", "", ""},
            {"\\site", "site", "1", "0", "", ""},
        };
        // Entries are numbered from 1, and a password line is written only when a password is
        // given.
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::string n = std::to_string(i + 1);
            const auto& e = entries[i];
            ini += "FileIOLogicalPath" + n + "=" + e[0] + "\nFileIOPhysicalPath" + n + "=" + home / e[1] +
                   "\nFileRead" + n + "=" + e[2] + "\nFileWrite" + n + "=" + e[3] + "\n";
            if (!e[4].empty()) ini += "FileReadPassword" + n + "=" + e[4] + "\n";
            if (!e[5].empty()) ini += "FileWritePassword" + n + "=" + e[5] + "\n";
        }
        home.write("kvrsvr.ini", ini);
        home.write("kvr_msg.ini", kCatalogue);
    }

    std::map<std::string, std::string> environment(const std::string& template_path, const std::string& query) {
        return {{"KIVORA_HOME", home.str()},
                {"REQUEST_METHOD", "GET"},
                {"QUERY_STRING", "template=" + template_path + query},
                {"GATEWAY_INTERFACE", "CGI/1.1"}};
    }

    // Runs `content` as site/<name>; "@HOME@" in it stands for the home directory.
    CgiResult run_page(const std::string& content, const std::string& query = "",
                       const std::string& name = "page.kvt") {
        // The template goes into site/, which is what names such as .\page.kvt resolve against;
        // each call overwrites the same file, and its full path becomes the template in the query.
        const std::string path = home.write("site/" + name, replace_all(content, "@HOME@", home.str()));
        return run_kvrcgi(environment(path, query));
    }

    // The exit status is 0 even when the body is an error section, so errors are told apart only
    // by the body.
    void run_cases(const std::vector<PageCase>& cases) {
        for (const PageCase& c : cases) {
            SCOPED_TRACE(c.what);
            const CgiResult result = run_page(c.content, c.query);
            EXPECT_EQ(result.exit_status, 0);
            EXPECT_EQ(result.output, kHtml + c.body);
        }
    }

    // Every file below the home directory except the log and the templates.
    std::set<std::string> files_outside_site() const {
        // Paths are taken relative to the home and rfind at position 0 tests for a prefix, so the
        // log and site trees are skipped. Comparing this set before and after a run shows any file
        // that was created or removed.
        std::set<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
            const std::string relative = fs::relative(entry.path(), home.path()).string();
            if (relative.rfind("log", 0) == 0 || relative.rfind("site", 0) == 0) continue;
            names.insert(relative);
        }
        return names;
    }

    std::string log_text() { return home.read("log/kivora.log"); }

    TempDir home;
};

// PutLine ends its value with a newline and PutChar does not, so the file holds "first
// line\nabc1\nend". Reading back, GetLine gives "first line" and sets the ret variable to NOEOF;
// two GetChar calls give a and b, the second through handle R, so handle names ignore case; the
// next GetLine gives the rest of that line, c1; the last gives end and, with no newline after it,
// sets EOF.
TEST_F(FileTagsTest, WrittenLinesAndCharactersReadBack) {
    run_cases({{"write, then read lines and characters",
                "<kivFileOpen name=\"\\data\\notes.txt\" mode=\"write\" as=\"w\" ret=\"opened\">"
                "<kivFilePutLine file=\"w\" value=\"first line\">"
                "<kivFilePutChar file=\"w\" value=\"abc\">"
                "<kivFilePutLine file=\"w\" value=\"#opened#\">"
                "<kivFilePutChar file=\"w\" value=\"end\">"
                "<kivFileClose file=\"w\">"
                "<kivFileOpen name=\"/data/notes.txt\" as=\"r\" ret=\"state\">"
                "<kivFileGetLine file=\"r\" result=\"one\"><kivSet s1 = \"#state#\">"
                "<kivFileGetChar file=\"r\" result=\"c1\"><kivFileGetChar file=\"R\" result=\"c2\">"
                "<kivFileGetLine file=\"r\" result=\"two\"><kivSet s2 = \"#state#\">"
                "<kivFileGetLine file=\"r\" result=\"three\">"
                "<kivPrint>[#opened#][#one#|#s1#][#c1#|#c2#][#two#|#s2#][#three#|#state#]</kivPrint>",
                "[1][first line|NOEOF][a|b][c1|NOEOF][end|EOF]"}});
    EXPECT_EQ(home.read("data/notes.txt"), "first line\nabc1\nend");
}

// insert mode adds to the end as append does. The page never closes the second handle; the run
// closes it at the end and logs the logical name.
TEST_F(FileTagsTest, AppendCreatesAndAddsAndFilesLeftOpenAreClosedAtTheEnd) {
    run_cases({{"append twice, leave open",
                "<kivFileOpen name=\"\\data\\new.txt\" mode=\"append\" as=\"a\" ret=\"r1\">"
                "<kivFilePutLine file=\"a\" value=\"one\"><kivFileClose file=\"a\">"
                "<kivFileOpen name=\"\\data\\new.txt\" mode=\"insert\" as=\"a\" ret=\"r2\">"
                "<kivFilePutLine file=\"a\" value=\"two\">"
                "<kivPrint>[#r1#][#r2#]</kivPrint>",
                "[1][1]"}});
    EXPECT_EQ(home.read("data/new.txt"), "one\ntwo\n");
    EXPECT_NE(log_text().find("Close File: \\data\\new.txt\n"), std::string::npos) << log_text();
}

TEST_F(FileTagsTest, AccessFollowsPrefixPermissionsAndPasswords) {
    // Prints the ret value after the open, so an open that fails shows [0] while a refused one
    // shows the error section instead.
    auto open = [](const std::string& name, const std::string& extra) {
        return "<kivFileOpen name=\"" + name + "\" " + extra + " ret=\"r\"><kivPrint>[#r#]</kivPrint>";
    };
    run_cases({
        {"mapped, existing", open("\\data\\a.txt", ""), "[1]"},
        {"mapped, missing: the open fails, the tag does not", open("\\data\\missing.txt", ""), "[0]"},
        {"longest prefix with its read password", open("\\DATA\\private\\p.txt", "Password=\"rp\""), "[1]"},
        {"wrong read password", open("\\data\\private\\p.txt", "Password=\"wp\""),
         error_section("10650", "bad read password")},
        {"no password attribute", open("\\data\\private\\p.txt", ""), error_section("10650", "bad read password")},
        {"write password", open("\\data\\private\\p.txt", "mode=append Password=wp"), "[1]"},
        {"read password for writing", open("\\data\\private\\p.txt", "mode=append Password=rp"),
         error_section("10660", "bad write password")},
        {"read-only entry, reading", open("\\ro\\r.txt", ""), "[1]"},
        {"read-only entry, writing", open("\\ro\\r.txt", "mode=write"),
         error_section("10530", "no write \\ro\\r.txt")},
        {"unmapped", open("\\nowhere\\x.txt", ""), error_section("10510", "no path \\nowhere\\x.txt")},
        {"relative to the template", open(".\\page.kvt", ""), "[1]"},
        {"relative, writing", open(".\\other.txt", "mode=append"), error_section("10530", "no write .\\other.txt")},
        {"upload through \\Temp", open("\\Temp\\kvrUp1", ""), "[1]"},
        {"a directory does not open", open("\\data\\dir", ""), "[0]"},
    });
    EXPECT_EQ(home.read("ro/r.txt"), "read only\n");
    EXPECT_FALSE(fs::exists(home / "site/other.txt"));
    // The warning for a failed open carries the logical name, while the wrong-password error
    // carries the physical path.
    EXPECT_NE(log_text().find("Warning: File open on \\data\\missing.txt failed!\n"), std::string::npos);
    EXPECT_NE(log_text().find("Error: Wrong password for read on file: " + home / "private/p.txt\n"),
              std::string::npos);
}

TEST_F(FileTagsTest, NamesThatClimbOutOfTheMappedDirectoryTouchNothing) {
    const std::set<std::string> before = files_outside_site();
    // Each name either uses .. to leave the directory it starts in or begins with three dots;
    // every one is refused with the unmapped-path error, as if no entry matched.
    const std::vector<std::string> names = {
        "\\data\\..\\beside.txt", "/data/../beside.txt", "\\data\\dir\\..\\..\\beside.txt", "data/../beside.txt",
        ".\\..\\beside.txt",      "\\data\\..",          "...\\beside.txt",
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string refused = error_section("10510", "no path " + name);
        // Each tag stops the page at the refusal, so "never" is not printed; copy onto such a name
        // is the one that prints the error and goes on with ret 0.
        run_cases({
            {"write", "<kivFileOpen name=\"" + name + "\" mode=\"write\" ret=\"r\">never", refused},
            {"append", "<kivFileOpen name=\"" + name + "\" mode=\"append\" ret=\"r\">never", refused},
            {"delete", "<kivFileDelete name=\"" + name + "\" ret=\"r\">never", refused},
            {"copy onto it goes on with ret 0",
             "<kivFileCopy from=\"\\data\\a.txt\" to=\"" + name + "\" ret=\"r\"><kivPrint>[#r#]</kivPrint>",
             refused + "[0]"},
            {"copy from it", "<kivFileCopy from=\"" + name + "\" to=\"\\data\\got.txt\" ret=\"r\">", refused},
            {"rename onto it", "<kivFileRename from=\"\\data\\a.txt\" to=\"" + name + "\">never", refused},
        });
    }
    EXPECT_EQ(home.read("beside.txt"), "untouched\n");
    EXPECT_EQ(home.read("data/a.txt"), "alpha\nbeta\n");
    EXPECT_EQ(files_outside_site(), before);
}

TEST_F(FileTagsTest, ReadAndWriteTagsFailCleanly) {
    // Malformed tags and handles that do not exist give the run-time error and stop the page,
    // while a missing required attribute gives 10260 instead. A close with no file attribute is
    // skipped. Text outside kivPrint is not evaluated, so the directory case prints "[#r#]" as
    // written.
    run_cases({
        {"open without a name", "a<kivFileOpen mode=\"read\">b", "a" + kRunFailed},
        {"attribute without =", "a<kivFileOpen name>b", "a" + kRunFailed},
        {"text ends inside the tag", "a<kivFileOpen name=\"\\data\\a.txt\"", "a" + kRunFailed},
        {"read without result", "<kivFileOpen name=\"\\data\\a.txt\" as=f><kivFileGetLine file=f>b",
         error_section("10260", "missing attribute")},
        {"read without file", "<kivFileGetChar result=x>b", error_section("10260", "missing attribute")},
        {"write without value", "<kivFileOpen name=\"\\data\\a.txt\" as=f><kivFilePutLine file=f>b",
         error_section("10260", "missing attribute")},
        {"handle never opened", "a<kivFileGetLine file=nothing result=x>b", "a" + kRunFailed},
        {"close a handle never opened", "a<kivFileClose file=nothing>b", "a" + kRunFailed},
        {"close without file does nothing", "a<kivFileClose>b", "ab"},
        {"read a handle whose open failed",
         "<kivFileOpen name=\"\\data\\missing.txt\" as=f ret=r>a<kivFileGetLine file=f result=x>b", "a" + kRunFailed},
        {"read a directory", "<kivFileOpen name=\"\\data\\dir\" as=d ret=r>[#r#]<kivFileGetLine file=d result=x>b",
         "[#r#]" + kRunFailed},
        {"write to a file opened for reading",
         "<kivFileOpen name=\"\\data\\a.txt\" as=f>a<kivFilePutLine file=f value=\"x\">b", "a" + kRunFailed},
        {"handles after one without a name are not found",
         "<kivFileOpen name=\"\\data\\a.txt\"><kivFileOpen name=\"\\data\\a.txt\">"
         "<kivFileOpen name=\"\\data\\a.txt\" as=h>a<kivFileGetLine file=h result=x>b",
         "a" + kRunFailed},
    });
    EXPECT_EQ(home.read("data/a.txt"), "alpha\nbeta\n");
}

TEST_F(FileTagsTest, DeleteCopyAndRename) {
    home.write("data/gone.txt", "x");
    home.write("data/taken.txt", "taken\n");
    // The cases run in order against the same files, so the second delete finds gone.txt already
    // removed and returns 0, and rename moves the copy.txt made earlier. Copy and rename return 0
    // when the target is the source or already exists; a target without write permission makes
    // copy print the error and return 0, while rename stops the page.
    run_cases({
        {"delete", "<kivFileDelete name=\"\\data\\gone.txt\" ret=r><kivPrint>[#r#]</kivPrint>", "[1]"},
        {"delete a missing file", "<kivFileDelete name=\"\\data\\gone.txt\" ret=r><kivPrint>[#r#]</kivPrint>",
         "[0]"},
        {"delete a directory", "<kivFileDelete name=\"\\data\\dir\" ret=r><kivPrint>[#r#]</kivPrint>", "[0]"},
        {"delete without write permission", "<kivFileDelete name=\"\\ro\\r.txt\" ret=r>never",
         error_section("10530", "no write \\ro\\r.txt")},
        {"copy", "<kivFileCopy from=\"\\data\\a.txt\" to=\"\\data\\copy.txt\" ret=r><kivPrint>[#r#]</kivPrint>",
         "[1]"},
        {"copy from a read-only entry",
         "<kivFileCopy from=\"\\ro\\r.txt\" to=\"\\data\\r-copy.txt\" ret=r><kivPrint>[#r#]</kivPrint>", "[1]"},
        {"copy onto itself", "<kivFileCopy from=\"\\data\\a.txt\" to=\"\\data\\a.txt\" ret=r><kivPrint>[#r#]</kivPrint>",
         "[0]"},
        {"copy a missing file", "<kivFileCopy from=\"\\data\\none\" to=\"\\data\\c2\" ret=r><kivPrint>[#r#]</kivPrint>",
         "[0]"},
        {"copy without write permission on the target goes on",
         "<kivFileCopy from=\"\\data\\a.txt\" to=\"\\ro\\new.txt\" ret=r><kivPrint>[#r#]</kivPrint>",
         error_section("10530", "no write \\ro\\new.txt") + "[0]"},
        {"copy from a private file with its password",
         "<kivFileCopy from=\"\\data\\private\\p.txt\" fromPassword=rp to=\"\\data\\p2.txt\" ret=r>"
         "<kivPrint>[#r#]</kivPrint>",
         "[1]"},
        {"rename", "<kivFileRename from=\"\\data\\copy.txt\" to=\"\\data\\moved.txt\" ret=r><kivPrint>[#r#]</kivPrint>",
         "[1]"},
        {"rename onto an existing file",
         "<kivFileRename from=\"\\data\\moved.txt\" to=\"\\data\\taken.txt\" ret=r><kivPrint>[#r#]</kivPrint>", "[0]"},
        {"rename into a read-only entry", "<kivFileRename from=\"\\data\\moved.txt\" to=\"\\ro\\m.txt\">never",
         error_section("10530", "no write \\ro\\m.txt")},
    });
    EXPECT_FALSE(fs::exists(home / "data/gone.txt"));
    EXPECT_EQ(home.read("data/a.txt"), "alpha\nbeta\n");
    EXPECT_EQ(home.read("data/r-copy.txt"), "read only\n");
    EXPECT_EQ(home.read("data/p2.txt"), "secret\n");
    EXPECT_EQ(home.read("data/moved.txt"), "alpha\nbeta\n");
    EXPECT_EQ(home.read("data/taken.txt"), "taken\n");
    EXPECT_FALSE(fs::exists(home / "ro/new.txt"));
    const std::string log = log_text();
    // The log joins the source name and "To File:" with no space between them.
    EXPECT_NE(log.find("Copy File: \\data\\a.txtTo File: \\data\\copy.txt"), std::string::npos) << log;
    EXPECT_NE(log.find(" succeeded\n"), std::string::npos);
    EXPECT_NE(log.find("Delete File: \\data\\gone.txt"), std::string::npos);
}

TEST_F(FileTagsTest, HostileRequestValuesNeverBreakTheRequest) {
    const std::string open_named =
        "<kivFileOpen name=\"\\data\\#url.n#\" mode=\"append\" ret=\"r\"><kivPrint>[#r#]</kivPrint>";
    // A 5,000-character name is cut to the attribute's 1,023 characters and
    // names no file that can be created.
    const CgiResult long_name = run_page(open_named, "&n=" + std::string(5000, 'n'));
    EXPECT_EQ(long_name.exit_status, 0);
    // The append open fails and returns 0 rather than stopping the page.
    EXPECT_EQ(long_name.output, kHtml + "[0]");

    // A NUL byte ends the name: what follows it cannot lead elsewhere.
    std::set<std::string> files = files_outside_site();
    const CgiResult nul = run_page(open_named, "&n=x.txt%00/../../beside.txt");
    EXPECT_EQ(nul.exit_status, 0);
    EXPECT_EQ(home.read("beside.txt"), "untouched\n");
    // The open creates x.txt in data/, the name up to the NUL, so that is the one file the run may
    // add.
    files.insert("data/x.txt");
    EXPECT_EQ(files_outside_site(), files);

    // %2F decodes to /, so the name reaches the tag as \data\../beside.txt after #url.n# is
    // substituted, and it is refused like the names in the test above.
    const CgiResult climbing = run_page(open_named, "&n=..%2Fbeside.txt");
    EXPECT_EQ(climbing.output, kHtml + error_section("10510", "no path \\data\\../beside.txt"));
    EXPECT_EQ(home.read("beside.txt"), "untouched\n");
}

TEST_F(FileTagsTest, ConcurrentAppendsLoseNoLine) {
    constexpr int kLines = 3000;
    const std::vector<std::string> writers = {"A", "B", "C"};
    const std::string padding(100, '.');
    // Three requests run at once, each appending 3000 numbered lines of more than 100 characters
    // to one file through one handle; the threads only start kvrcgi and keep its output.
    const std::string writer =
        "<kivFileOpen name=\"\\data\\book.txt\" mode=\"append\" as=\"b\">"
        "<kivFor i = 1 to " + std::to_string(kLines) + ">"
        "<kivFilePutLine file=\"b\" value=\"#url.who#-#i#-" + padding + "\"></kivFor><kivFileClose file=\"b\">done";
    const std::string path = home.write("site/writer.kvt", writer);
    std::vector<CgiResult> results(writers.size());
    std::vector<std::thread> requests;
    for (std::size_t r = 0; r < writers.size(); ++r)
        requests.emplace_back([&, r] { results[r] = run_kvrcgi(environment(path, "&who=" + writers[r])); });
    for (std::thread& request : requests) request.join();
    for (const CgiResult& result : results) EXPECT_EQ(result.output, kHtml + "done");

    // The count must be exactly 9000 (3 × 3000) and every writer-number line must appear whole, so
    // no line was lost or merged with another.
    std::istringstream book(home.read("data/book.txt"));
    std::set<std::string> lines;
    std::string line;
    std::size_t count = 0;
    while (std::getline(book, line)) {
        ++count;
        lines.insert(line);
    }
    EXPECT_EQ(count, writers.size() * kLines);
    for (const std::string& who : writers)
        for (int i = 1; i <= kLines; ++i)
            ASSERT_TRUE(lines.count(who + "-" + std::to_string(i) + "-" + padding)) << who << i;
}

TEST_F(FileTagsTest, EvalRunsCodeFromAVariableOrAFile) {
    // calc.txt holds an HTML comment followed by an expression; the code-in-a-file case expects
    // Ret to hold only 20.
    home.write("data/calc.txt", "<!-- the answer -->#(2 + 3) * 4#");
    // "##" writes one #, so code holds #6 * 7#, which kivEval runs to give 42. When both
    // attributes are given, the later CodeVar is used and the unmapped CodeFile gives no error. A
    // mapped CodeFile that is missing or a directory gives the run-time error, while an unmapped
    // one gives 10510.
    run_cases({
        {"code in a variable", "<kivSet code = \"##6 * 7##\"><kivEval CodeVar=\"#code#\" Ret=\"r\">"
                               "<kivPrint>[#r#]</kivPrint>",
         "[42]"},
        {"code in a file", "<kivEval CodeFile=\"\\data\\calc.txt\" Ret=\"r\"><kivPrint>[#r#]</kivPrint>", "[20]"},
        {"the last code attribute wins",
         "<kivEval CodeFile=\"\\nowhere\" CodeVar=\"#1 + 1#\" Ret=\"r\"><kivPrint>[#r#]</kivPrint>", "[2]"},
        {"code file refused", "a<kivEval CodeFile=\"\\nowhere\\calc.txt\" Ret=\"r\">b",
         "a" + error_section("10510", "no path \\nowhere\\calc.txt")},
        {"code file missing", "a<kivEval CodeFile=\"\\data\\none.txt\" Ret=\"r\">b", "a" + kRunFailed},
        {"code file is a directory", "a<kivEval CodeFile=\"\\data\\dir\" Ret=\"r\">b", "a" + kRunFailed},
        {"no code", "a<kivEval Ret=\"r\">b", "a" + kRunFailed},
        {"attribute without =", "a<kivEval CodeVar>b", "a" + kRunFailed},
    });
}

TEST_F(FileTagsTest, CheckRunsTheCheckerIntoAFileOrNowhere) {
    // RetVar is 1 even when the code has an unknown function or tag; it is 0 for text ending in <.
    // The checker's messages go only to RetFile, never to the page, and an unwritable RetFile
    // stops the page with 10530.
    run_cases({
        {"clean code", "<kivSet code = \"<kivSet a = 1>\"><kivCheck CodeVar=\"#code#\" RetVar=\"ok\">"
                       "<kivPrint>[#ok#]</kivPrint>",
         "[1]"},
        {"a < at the end", "<kivSet code = \"text <\"><kivCheck CodeVar=\"#code#\" RetVar=\"ok\">"
                           "<kivPrint>[#ok#]</kivPrint>",
         "[0]"},
        {"errors go to the result file, not to the page",
         "<kivSet code = \"<kivIf ##nosuch(1)##>x</kivIf><kivWrong>\">"
         "<kivCheck CodeVar=\"#code#\" RetFile=\"\\data\\check.txt\" RetVar=\"ok\"><kivPrint>[#ok#]</kivPrint>",
         "[1]"},
        {"without a result file nothing reaches the page",
         "<kivSet code = \"<kivIf ##nosuch(1)##>x</kivIf>\"><kivCheck CodeVar=\"#code#\" RetVar=\"ok\">"
         "<kivPrint>[#ok#]</kivPrint>",
         "[1]"},
        {"no code checks the empty text", "<kivCheck RetVar=\"ok\"><kivPrint>[#ok#]</kivPrint>", "[1]"},
        {"result file refused", "a<kivCheck CodeVar=\"x\" RetFile=\"\\ro\\check.txt\">b",
         "a" + error_section("10530", "no write \\ro\\check.txt")},
    });
    const std::string messages = home.read("data/check.txt");
    EXPECT_NE(messages.find("Illegal function name: nosuch"), std::string::npos) << messages;
    EXPECT_NE(messages.find("1: Wrong kivTag: kivWrong\n"), std::string::npos) << messages;

    // The checker reports a missing = after an attribute with the keyword and tag names, while
    // RetVar still reads 1.
    home.write("data/bad.kvt", "<kivFileOpen Name \"x\">\n");
    run_cases({{"code file", "<kivCheck CodeFile=\"\\data\\bad.kvt\" RetFile=\"\\data\\check2.txt\" RetVar=\"ok\">"
                             "<kivPrint>[#ok#]</kivPrint>",
                "[1]"},
               {"missing code file", "<kivCheck CodeFile=\"\\data\\none.kvt\" RetFile=\"\\data\\check3.txt\" "
                                     "RetVar=\"ok\"><kivPrint>[#ok#]</kivPrint>",
                "[0]"}});
    EXPECT_NE(home.read("data/check2.txt").find("Without = after keyword Name in kivFileOpen"), std::string::npos)
        << home.read("data/check2.txt");
    // When the code file cannot be opened, the result file gets this one line and RetVar is 0.
    EXPECT_EQ(home.read("data/check3.txt"), "Error: Open Template Failed\n");
}

}  // namespace
}  // namespace kivora::test
