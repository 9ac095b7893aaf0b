// File uploads end to end: a browser-like client (curl) posts a form with a
// file through lighttpd to kvrcgi; the stored temporary file must equal the
// original byte for byte. Broken bodies must give the initialisation page and
// leave no file behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <vector>

#include "tests/support/lighttpd_server.h"
#include "tests/support/run_cgi.h"
#include "tests/support/temp_dir.h"

namespace kivora::test {
namespace {

namespace fs = std::filesystem;

// The whole output kvrcgi must give when initialisation fails; the tests compare the output for
// equality, so any extra header or trailing text counts as a failure.
const std::string kInitFailPage = "Content-type: text/html\n\nCGI Initialization fail<BR></HTML>";

// Wraps text in single quotes for the shell that std::system runs, turning each embedded quote
// into '\'' (close, escaped quote, reopen): it's becomes 'it'\''s'.
std::string shell_quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// Lists the names directly inside dir, not recursively and in no set order, so callers only count
// them or take the sole entry.
std::vector<std::string> stored_files(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    return names;
}

// A site with a plain page, a "\temp" File IO entry and the submitted
// variables echoed behind every page.
class UploadTest : public ::testing::Test {
protected:
    // The uploads directory is created before configure so the File IO path in kvrsvr.ini and the
    // TMP variable already point at an existing directory.
    void SetUp() override {
        home.write("log/.keep", "");
        fs::create_directories(uploads());
        page = home.write("site/page.html", "Content-type: text/plain\n\nstored\n");
        configure(true);
    }

    // Rewrites kvrsvr.ini in full each time; with with_temp_entry false the [File IO] section
    // mapping \temp to the uploads directory is left out.
    void configure(bool with_temp_entry) {
        std::string ini = "[Template]\nTmpLogicalPath1=\\site\nTmpPhysicalPath1=" + home / "site" +
                          "\n[Log]\nLogLevel=3\nLogFilePath=" + home / "log" + "\nEchoForm=1\n";
        if (with_temp_entry)
            ini += "[File IO]\nFileIOLogicalPath1=\\temp\nFileIOPhysicalPath1=" + uploads() +
                   "\nFileRead1=1\nFileWrite1=1\n";
        home.write("kvrsvr.ini", ini);
    }

    std::string uploads() const { return home / "uploads"; }

    // Runs kvrcgi directly with boundary XyZ, so bodies must use --XyZ lines; the length goes in
    // as a separate string so a case can declare more bytes than it sends.
    CgiResult post(const std::string& body, const std::string& length) {
        return run_kvrcgi({{"KIVORA_HOME", home.str()},
                           {"REQUEST_METHOD", "POST"},
                           {"QUERY_STRING", "template=" + page},
                           {"CONTENT_TYPE", "multipart/form-data; boundary=XyZ"},
                           {"CONTENT_LENGTH", length},
                           {"TMP", uploads()}},
                          body);
    }

    TempDir home;
    std::string page;
};

// Random bytes with line ends and dashes that begin like curl's boundary
// ("--" and a run of dashes) but do not complete it.
std::string awkward_binary(std::size_t size) {
    // A fixed seed makes the data the same on every run, so a failure reproduces.
    std::mt19937 random(2024);
    const std::string near[] = {"\r\n--", "\r\n------------------------", "\r\r\n--", "\r\n--\r\n--x", "\r\n"};
    std::string data;
    while (data.size() < size) {
        // Each round adds 1 to 3000 random bytes and then one fragment, so the result is at least
        // size bytes and can run past it by one round.
        const int run = 1 + static_cast<int>(random() % 3000);
        for (int i = 0; i < run; ++i) data.push_back(static_cast<char>(random() & 0xff));
        data += near[random() % 5];
    }
    return data;
}

TEST_F(UploadTest, FileAndFieldsThroughLighttpdArriveIntact) {
    // The server gets the same KIVORA_HOME and TMP as post, so uploads land in the same directory
    // the assertions list.
    LighttpdServer server({.document_root = home / "site",
                           .environment = {{"KIVORA_HOME", home.str()}, {"TMP", uploads()}}});
    ASSERT_TRUE(server.running()) << server.error_log();

    const std::string original = awkward_binary(4u * 1024 * 1024);
    const std::string original_path = home.write("client/photo.bin", original);
    const std::string response_path = home / "response.txt";
    // The upload part claims the file name ../../photo.bin, and the asserts after the transfer
    // check that this name escapes nowhere.
    const std::string command =
        "curl -sS --max-time 120 -o " + shell_quoted(response_path) + " -F " + shell_quoted("title=Hello") +
        " -F " + shell_quoted("note=two words") + " -F " +
        shell_quoted("upload=@" + original_path + ";filename=../../photo.bin;type=application/octet-stream") + " " +
        shell_quoted(server.url("/cgi-bin/kvrcgi?template=" + page));
    ASSERT_EQ(std::system(command.c_str()), 0) << server.error_log();

    const std::string response = home.read("response.txt");
    // rfind with position 0 equal to 0 means the response starts with the page text.
    EXPECT_EQ(response.rfind("stored\n", 0), 0u) << response;
    // Only the text fields appear in the echoed variables, in the order curl sent them; the file
    // field is not listed.
    EXPECT_NE(response.find("<B>The URL and Form Variables:</B><BR>template=" + page +
                            "<BR>title=Hello<BR>note=two words<BR><BR>"),
              std::string::npos)
        << response;

    const std::vector<std::string> files = stored_files(uploads());
    ASSERT_EQ(files.size(), 1u);
    // The stored file is named with a kvr prefix, not after the client's name.
    EXPECT_EQ(files[0].rfind("kvr", 0), 0u);
    const std::string stored = home.read("uploads/" + files[0]);
    EXPECT_EQ(stored.size(), original.size());
    // Compared with == so a mismatch does not print two 4 MiB strings.
    EXPECT_TRUE(stored == original) << "stored upload differs from the original";
    // The client's "../../photo.bin" stored nothing outside the upload directory.
    EXPECT_FALSE(fs::exists(home / "photo.bin"));
    EXPECT_FALSE(fs::exists(home.path().parent_path() / "photo.bin"));
}

TEST_F(UploadTest, BrokenBodiesFailInitialisationAndLeaveNoFile) {
    // Two complete parts without the closing --XyZ-- line, reused by every case below.
    const std::string complete =
        "--XyZ\r\nContent-Disposition: form-data; name=\"a\"; filename=\"a.txt\"\r\n\r\nfirst file\r\n"
        "--XyZ\r\nContent-Disposition: form-data; name=\"t\"\r\n\r\ntext\r\n";
    const std::string never_ends =
        complete + "--XyZ\r\nContent-Disposition: form-data; name=\"b\"; filename=\"b.txt\"\r\n\r\n" +
        std::string(200000, 'b');
    struct Case {
        const char* what;
        std::string body;
        std::string length;
    };
    // Every case declares more bytes than the body holds, or leaves the last part unclosed, so the
    // parse stops before a closing boundary.
    const Case cases[] = {
        {"last part never ends", never_ends, std::to_string(never_ends.size())},
        {"shorter than CONTENT_LENGTH", complete, std::to_string(complete.size() + 5000)},
        {"no name in a part header", complete + "--XyZ\r\nContent-Disposition: form-data; x=1\r\n\r\nv\r\n--XyZ--\r\n",
         "1000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CgiResult result = post(c.body, c.length);
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.output, kInitFailPage);
        // Checked after each case, so a partial file from the 200000-byte part would fail here.
        EXPECT_TRUE(stored_files(uploads()).empty());
    }
    // The log path comes from LogFilePath in the ini written by configure.
    EXPECT_NE(home.read("log/kivora.log").find("Error:CGI Initialization fail\n"), std::string::npos);

    // The same complete body, closed, is served.
    CgiResult served = post(complete + "--XyZ--\r\n", std::to_string(complete.size() + 9));
    // Closing the body adds "--XyZ--\r\n", 2 + 3 + 2 + 2 = 9 bytes, which is why the length is
    // complete.size() + 9.
    EXPECT_EQ(served.output.rfind("Content-type: text/plain\n\nstored\n", 0), 0u) << served.output;
    // Only part a carries a filename, so exactly one file is kept.
    EXPECT_EQ(stored_files(uploads()).size(), 1u);
}

TEST_F(UploadTest, UploadWithoutTempEntryFailsInitialisation) {
    // TMP still names the uploads directory, yet with no \temp entry the upload fails
    // initialisation.
    configure(false);
    const std::string body =
        "--XyZ\r\nContent-Disposition: form-data; name=\"a\"; filename=\"a.txt\"\r\n\r\nx\r\n--XyZ--\r\n";
    CgiResult result = post(body, std::to_string(body.size()));
    EXPECT_EQ(result.output, kInitFailPage);
    EXPECT_TRUE(stored_files(uploads()).empty());
}

}  // namespace
}  // namespace kivora::test
