// Multipart bodies decoded from byte-exact input: variables, uploads, the
// files they leave behind (or do not), and bodies that are broken.
#include "engine/cgi/multipart.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <set>

#include "engine/cgi/request.h"
#include "engine/core/config.h"
#include "tests/support/temp_dir.h"

namespace kivora {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// Every part helper defaults to this boundary, so parts are separated by lines "--AaB03x".
constexpr char kContentType[] = "multipart/form-data; boundary=AaB03x";

// Deleter for unique_ptr, so each opened stream is closed on every exit from a test.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Builds one text part: the delimiter line, a Content-Disposition carrying only a name, a blank
// line, then the value, followed by the CRLF that the decoder treats as part of the next
// delimiter.
std::string text_part(const std::string& name, const std::string& value, const std::string& boundary = "AaB03x") {
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
}

// The filename parameter makes the decoder treat the part as an upload written to a temp file
// instead of a form variable.
std::string file_part(const std::string& name, const std::string& file_name, const std::string& content,
                      const std::string& boundary = "AaB03x") {
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"; filename=\"" + file_name +
           "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n";
}

// The final delimiter "--AaB03x--" ends the body.
std::string closing(const std::string& boundary = "AaB03x") { return "--" + boundary + "--\r\n"; }

// Returns "<missing>" when the file cannot be opened, so a lost upload compares unequal to any
// expected content, including empty content.
std::string read_file(const std::string& path) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) return "<missing>";
    std::string content;
    char block[65536];
    std::size_t got;
    while ((got = std::fread(block, 1, sizeof block, file.get())) > 0) content.append(block, got);
    return content;
}

// Every decoding runs against a fresh "\temp" directory and no TMP.
class MultipartTest : public ::testing::Test {
protected:
    // TMP is removed so uploads go to the directory named by the \TEMP entry; the previous entries
    // are saved for TearDown.
    void SetUp() override {
        if (const char* tmp = std::getenv("TMP")) saved_tmp_ = tmp;
        ::unsetenv("TMP");
        saved_entries_ = config().file_entries;
        temp_dir_ = home.str() + "/uploads";
        fs::create_directories(temp_dir_);
        set_temp_entry(temp_dir_);
    }

    // Restores TMP exactly: set again if it existed before, unset otherwise.
    void TearDown() override {
        mutable_config().file_entries = saved_entries_;
        if (saved_tmp_) ::setenv("TMP", saved_tmp_->c_str(), 1);
        else ::unsetenv("TMP");
    }

    // Installs two entries with the temp entry last, so temp_entry() can read it with back() after
    // decoding.
    void set_temp_entry(const std::string& physical) {
        FileAccessEntry entry;
        entry.logical_path = "\\TEMP";  // found without regard to case
        entry.physical_path = physical;
        entry.write_allowed = 1;
        mutable_config().file_entries = {FileAccessEntry{1, 0, "\\data", "/nowhere", {}, {}}, entry};
    }

    // Tests read this back to check which directory the decoder left recorded in the entry.
    const FileAccessEntry& temp_entry() const { return config().file_entries.back(); }

    // Decodes `body` read from a FILE*; the declared length is the body's own
    // unless one is given.
    bool decode(const std::string& body, const std::string& content_type = kContentType,
                std::optional<std::uint64_t> length = std::nullopt, bool declare_length = true) {
        // The body is copied into a member so fmemopen has writable memory that outlives the call;
        // an empty body reads /dev/null instead of a zero-size memory stream.
        buffer_ = body;
        std::unique_ptr<std::FILE, FileCloser> input(
            buffer_.empty() ? std::fopen("/dev/null", "rb") : fmemopen(buffer_.data(), buffer_.size(), "rb"));
        if (!input) return false;
        std::optional<std::uint64_t> declared;
        // With declare_length false no length is passed and the decoder must rely on the end of
        // the input; otherwise the given length, or else the body's size, is declared.
        if (declare_length) declared = length ? length : std::optional<std::uint64_t>(body.size());
        return decode_multipart(request, content_type, input.get(), declared);
    }

    // Lists file names in a directory, used to prove that no temp files were left behind.
    std::set<std::string> files_in(const std::string& dir) const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
        return names;
    }

    TempDir home;
    std::string temp_dir_;
    CgiRequest request;

private:
    std::optional<std::string> saved_tmp_;
    std::vector<FileAccessEntry> saved_entries_;
    std::string buffer_;
};

// The submitted entry from the URL stays at index 0, so form fields must be appended after it; the
// preamble and epilogue lie outside the parts and add nothing.
TEST_F(MultipartTest, TextAndFilePartsFillVariablesAndUploads) {
    request.submitted.push_back({"fromurl", "1"});
    request.url_count = 1;
    // The CRLF inside "Hello\r\nworld" shows that only a CRLF followed by the full delimiter ends
    // a value.
    const std::string body = "preamble line\r\n" + text_part("title", "Hello\r\nworld") +
                             file_part("photo", "me.png", std::string("\x89PNG\0\r\n\x1a\n", 8)) +
                             text_part("empty", "") + closing() + "epilogue";
    ASSERT_TRUE(decode(body));

    ASSERT_EQ(request.submitted.size(), 3u);
    EXPECT_EQ(request.submitted[1].name, "title");
    EXPECT_EQ(request.submitted[1].value, "Hello\r\nworld");
    EXPECT_EQ(request.submitted[2].name, "empty");
    EXPECT_EQ(request.submitted[2].value, "");

    ASSERT_EQ(request.uploads.size(), 1u);
    const Upload& upload = request.uploads[0];
    EXPECT_EQ(upload.field_name, "photo");
    EXPECT_EQ(upload.client_file_name, "me.png");
    const std::string name = fs::path(upload.temp_physical_path).filename().string();
    // Temp files get the "kvr" prefix inside the temp directory, and their logical path is
    // "\Temp\" plus that name.
    EXPECT_EQ(name.substr(0, 3), "kvr");
    EXPECT_EQ(fs::path(upload.temp_physical_path).parent_path().string(), temp_dir_);
    EXPECT_EQ(upload.temp_logical_path, "\\Temp\\" + name);
    EXPECT_EQ(read_file(upload.temp_physical_path), std::string("\x89PNG\0\r\n\x1a\n", 8));
    EXPECT_EQ(temp_entry().physical_path, temp_dir_);

    std::string value;
    // Form names are matched without regard to case.
    ASSERT_TRUE(request.get_form_variable("PHOTO", value));  // an upload's form value is its client name
    EXPECT_EQ(value, "me.png");
    ASSERT_TRUE(request.get_upload_path("photo", value));
    EXPECT_EQ(value, upload.temp_logical_path);
}

// An empty file input with no client name still gets an upload slot and a zero-byte file.
TEST_F(MultipartTest, EmptyFileInputGivesAnEmptyFileAndSlot) {
    ASSERT_TRUE(decode(file_part("doc", "", "") + closing()));
    ASSERT_EQ(request.uploads.size(), 1u);
    EXPECT_EQ(request.uploads[0].client_file_name, "");
    EXPECT_TRUE(fs::exists(request.uploads[0].temp_physical_path));
    EXPECT_EQ(fs::file_size(request.uploads[0].temp_physical_path), 0u);
}

// Names differing only in case keep separate entries, and a lookup returns the first one.
TEST_F(MultipartTest, RepeatedNamesKeepSlotsOfTheirOwn) {
    ASSERT_TRUE(decode(text_part("a", "first") + text_part("A", "second") + closing()));
    ASSERT_EQ(request.submitted.size(), 2u);
    std::string value;
    ASSERT_TRUE(request.get_form_variable("a", value));
    EXPECT_EQ(value, "first");
    EXPECT_EQ(request.submitted[1].value, "second");
}

// The inner multipart/mixed body turns each attached file into an upload under the outer field
// name. The line "--AaB03" inside file2 is an incomplete outer delimiter and must stay content.
TEST_F(MultipartTest, NestedMixedPartsGiveOneUploadPerFile) {
    const std::string body =
        text_part("owner", "Larry") +
        "--AaB03x\r\n"
        "Content-Disposition: form-data; name=\"files\"\r\n"
        "Content-Type: multipart/mixed; boundary=BbC04y\r\n"
        "\r\n"
        "--BbC04y\r\n"
        "Content-Disposition: attachment; filename=\"file1.txt\"\r\n"
        "Content-Type: text/plain\r\n"
        "\r\n"
        "contents of file1\r\n"
        "--BbC04y\r\n"
        "Content-Disposition: attachment; filename=\"file2.gif\"\r\n"
        "Content-Type: image/gif\r\n"
        "Content-Transfer-Encoding: binary\r\n"
        "\r\n"
        "GIF89a\r\n--AaB03 is not the end\r\n"
        "--BbC04y--\r\n" +
        text_part("after", "yes") + closing();
    ASSERT_TRUE(decode(body));
    ASSERT_EQ(request.uploads.size(), 2u);
    EXPECT_EQ(request.uploads[0].field_name, "files");
    EXPECT_EQ(request.uploads[0].client_file_name, "file1.txt");
    EXPECT_EQ(read_file(request.uploads[0].temp_physical_path), "contents of file1");
    EXPECT_EQ(request.uploads[1].field_name, "files");
    EXPECT_EQ(request.uploads[1].client_file_name, "file2.gif");
    EXPECT_EQ(read_file(request.uploads[1].temp_physical_path), "GIF89a\r\n--AaB03 is not the end");
    ASSERT_EQ(request.submitted.size(), 2u);
    EXPECT_EQ(request.submitted[0].value, "Larry");
    EXPECT_EQ(request.submitted[1].name, "after");
    EXPECT_EQ(request.submitted[1].value, "yes");
}

// Content that comes close to the stop pattern "\r\n--AaB03x" is kept byte for byte.
TEST_F(MultipartTest, BoundaryLikeBytesInsideContentAreKept) {
    // Each text is stored twice, as a file and as a form value, and must come back unchanged,
    // including a trailing CR and embedded NULs.
    const std::string tricky[] = {
        "\r\n--",            "\r\n--AaB03",          "\r\n--AaB03y",      "\r\r\n--AaB03",
        "\r\n-\r\n--A",      "--AaB03x at a line start is content", "\r",  "\r\n",
        "ends with CR\r",    std::string("\0\r\n--AaB\0", 10),
    };
    for (const std::string& content : tricky) {
        SCOPED_TRACE(testing::PrintToString(content));
        // The fixture's request is shared across iterations, so its tables are cleared each round.
        request.uploads.clear();
        request.submitted.clear();
        ASSERT_TRUE(decode(file_part("f", "x.bin", content) + text_part("t", content) + closing()));
        ASSERT_EQ(request.uploads.size(), 1u);
        EXPECT_EQ(read_file(request.uploads[0].temp_physical_path), content);
        ASSERT_EQ(request.submitted.size(), 1u);
        EXPECT_EQ(request.submitted[0].value, content);
    }
}

// A few megabytes of random bytes sprinkled with near-boundaries cross many
// read blocks; the stored file equals the original.
TEST_F(MultipartTest, LargeBinaryFileIsStoredExactly) {
    // A fixed seed keeps the random content the same on every run.
    std::mt19937 random(7);
    std::string content;
    // Each breaks off before the boundary is complete, whatever random byte follows.
    const std::string near[] = {"\r\n--AaB03y", "\r\n--", "\r\r\n-", "\r\n--AaB03X"};
    // Builds about 3 MiB: blocks of 1000 random bytes, each followed by one near-boundary pattern.
    while (content.size() < 3u * 1024 * 1024) {
        for (int i = 0; i < 1000; ++i) content.push_back(static_cast<char>(random() & 0xff));
        content += near[random() % 4];
    }
    TempDir scratch;
    // The body is written to a real file and decoded with no declared length, so reading runs to
    // end of file across many blocks.
    const std::string body_path = scratch.write("body", file_part("big", "big.bin", content) + closing());
    std::unique_ptr<std::FILE, FileCloser> input(std::fopen(body_path.c_str(), "rb"));
    ASSERT_TRUE(decode_multipart(request, kContentType, input.get(), std::nullopt));
    ASSERT_EQ(request.uploads.size(), 1u);
    // Comparing with == inside EXPECT_TRUE keeps megabytes of data out of the failure message.
    EXPECT_TRUE(read_file(request.uploads[0].temp_physical_path) == content);
}

// Client names with path parts must only be kept as values, never used to choose where files are
// written.
TEST_F(MultipartTest, ClientFileNamesNeverChooseTheStoragePlace) {
    const std::string names[] = {"../../escape.txt", "/etc/passwd", "..\\..\\win.ini", "a/../../b"};
    std::string body;
    for (const std::string& name : names) body += file_part("f", name, "data");
    ASSERT_TRUE(decode(body + closing()));
    ASSERT_EQ(request.uploads.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(request.uploads[i].client_file_name, names[i]);  // kept as a value only
        EXPECT_EQ(fs::path(request.uploads[i].temp_physical_path).parent_path().string(), temp_dir_);
        EXPECT_EQ(fs::path(request.uploads[i].temp_physical_path).filename().string().substr(0, 3), "kvr");
    }
    // Only the uploads directory exists under home, so no file was written beside or above it.
    EXPECT_EQ(files_in(home.str()), std::set<std::string>{"uploads"});
    EXPECT_EQ(files_in(temp_dir_).size(), 4u);
}

// A TMP naming a directory takes precedence over the entry, and the entry is then updated to that
// directory.
TEST_F(MultipartTest, TmpDirectoryWinsAndBecomesTheTempEntry) {
    const std::string tmp = home.str() + "/from-env";
    fs::create_directories(tmp);
    ::setenv("TMP", tmp.c_str(), 1);
    ASSERT_TRUE(decode(file_part("f", "a.txt", "abc") + closing()));
    ASSERT_EQ(request.uploads.size(), 1u);
    EXPECT_EQ(fs::path(request.uploads[0].temp_physical_path).parent_path().string(), tmp);
    EXPECT_EQ(temp_entry().physical_path, tmp);

    ::setenv("TMP", (home.str() + "/not-a-directory").c_str(), 1);
    request.uploads.clear();
    ASSERT_TRUE(decode(file_part("f", "b.txt", "def") + closing()));
    EXPECT_EQ(fs::path(request.uploads[0].temp_physical_path).parent_path().string(), tmp)
        << "the entry now names the directory of the last upload";
}

// With the temp entry removed, a file part cannot be stored and the decoding fails, while a body
// of text parts still succeeds.
TEST_F(MultipartTest, FileWithoutTempEntryFailsButTextAlonePasses) {
    mutable_config().file_entries.pop_back();
    EXPECT_TRUE(decode(text_part("a", "1") + closing()));
    EXPECT_FALSE(decode(text_part("b", "2") + file_part("f", "x", "data") + closing()));
    EXPECT_EQ(request.submitted.size(), 1u) << "a failed decoding adds nothing";
    EXPECT_TRUE(request.uploads.empty());
}

// 1000 file parts overflow the upload table; the failure must also delete the files already
// written.
TEST_F(MultipartTest, FullTablesFailAndLeaveNoFileBehind) {
    std::string files;
    for (int i = 0; i < 1000; ++i) files += file_part("f" + std::to_string(i), "n.txt", "content");
    EXPECT_FALSE(decode(files + closing()));
    EXPECT_TRUE(request.uploads.empty());
    EXPECT_TRUE(files_in(temp_dir_).empty());

    std::string texts;
    for (int i = 0; i < 1000; ++i) texts += text_part("v" + std::to_string(i), "x");
    // A file followed by 1000 text parts overflows the variable table instead, and the earlier
    // upload's file must still be removed.
    EXPECT_FALSE(decode(file_part("f", "kept?", "no") + texts + closing()));
    EXPECT_TRUE(request.submitted.empty());
    EXPECT_TRUE(files_in(temp_dir_).empty());

    // Exactly 64 uploads and 512 variables fit.
    std::string full;
    // 64 uploads and 512 text variables are the largest counts that still decode.
    for (int i = 0; i < 64; ++i) full += file_part("f", "n", "c");
    for (int i = 0; i < 512; ++i) full += text_part("v", "x");
    EXPECT_TRUE(decode(full + closing()));
    EXPECT_EQ(request.uploads.size(), 64u);
    EXPECT_EQ(request.submitted.size(), 512u);
}

// The boundary parameter name ignores case, quotes are removed, later parameters are ignored, and
// lengths up to 95 characters are accepted; 96 or more, a missing parameter, or an empty one fail.
TEST_F(MultipartTest, BoundaryIsTakenFromTheContentType) {
    struct Case {
        std::string content_type;
        std::string boundary;  // empty: decoding fails
    };
    const std::string longest(95, 'b');
    const Case cases[] = {
        {"multipart/form-data; boundary=AaB03x", "AaB03x"},
        {"multipart/form-data; Boundary=AaB03x", "AaB03x"},
        {"multipart/form-data; boundary=\"quoted b\"", "quoted b"},
        {"multipart/form-data; boundary=AaB03x; charset=utf-8", "AaB03x"},
        {"multipart/form-data; boundary=" + longest, longest},
        {"multipart/form-data; boundary=" + std::string(96, 'b'), ""},
        {"multipart/form-data; boundary=" + std::string(200, 'b'), ""},
        {"multipart/form-data", ""},
        {"multipart/form-data; boundary=", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content_type);
        request.submitted.clear();
        // Failing cases still get a well-formed body using "x", so only the content type decides
        // the outcome.
        const std::string boundary = c.boundary.empty() ? "x" : c.boundary;
        const bool ok = decode(text_part("a", "1", boundary) + closing(boundary), c.content_type);
        EXPECT_EQ(ok, !c.boundary.empty());
        if (ok) {
            ASSERT_EQ(request.submitted.size(), 1u);
            EXPECT_EQ(request.submitted[0].value, "1");
        }
    }
}

// Names may be quoted, unquoted up to ';' or the end of the line, or have an open quote that runs
// to the line end, and are cut to 99 characters. The disposition must be form-data with a name
// parameter.
TEST_F(MultipartTest, PartHeaderNamesAndTheirLimits) {
    struct Case {
        std::string disposition;
        bool ok;
        std::string field_name;
    };
    const std::string long_name(150, 'n');
    const Case cases[] = {
        {"form-data; name=\"plain\"", true, "plain"},
        {"form-data; name=unquoted; x=y", true, "unquoted"},
        {"form-data; name=bare", true, "bare"},
        {"form-data; name=\"" + long_name + "\"", true, long_name.substr(0, 99)},
        {"form-data; name=\"unterminated", true, "unterminated"},
        {"form-data; nothing=\"x\"", false, ""},
        {"form-data; filename=\"a.txt\"", false, ""},  // "filename=" is no "name="
        {"inline; name=\"x\"", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.disposition);
        request.submitted.clear();
        const std::string body = "--AaB03x\r\nContent-Disposition: " + c.disposition + "\r\n\r\nvalue\r\n" + closing();
        ASSERT_EQ(decode(body), c.ok);
        if (!c.ok) continue;
        ASSERT_EQ(request.submitted.size(), 1u);
        EXPECT_EQ(request.submitted[0].name, c.field_name);
        EXPECT_EQ(request.submitted[0].value, "value");
    }
}

// A 300-character client name keeps its first 99 characters, so the ".txt" extension is lost.
TEST_F(MultipartTest, ClientFileNamesAreCutAt99) {
    ASSERT_TRUE(decode(file_part("f", std::string(300, 'c') + ".txt", "x") + closing()));
    ASSERT_EQ(request.uploads.size(), 1u);
    EXPECT_EQ(request.uploads[0].client_file_name, std::string(99, 'c'));
}

// A Content-Length part header does not limit the content, and an unknown header line of 5000
// characters is skipped whole.
TEST_F(MultipartTest, UnknownPartHeadersAreSkipped) {
    const std::string body = "--AaB03x\r\nContent-Disposition: form-data; name=\"a\"; filename=\"a.txt\"\r\n"
                             "Content-Length: 4\r\nX-Whatever: " + std::string(5000, 'w') + "\r\n\r\ndata\r\n" +
                             closing();
    ASSERT_TRUE(decode(body));
    ASSERT_EQ(request.uploads.size(), 1u);
    EXPECT_EQ(read_file(request.uploads[0].temp_physical_path), "data");
}

// Bodies that end too early fail and remove every file of the request.
TEST_F(MultipartTest, IncompleteBodiesFailWithoutLeftovers) {
    struct Case {
        const char* what;
        std::string body;
        std::optional<std::uint64_t> declared;  // nullopt: the body's own length
        bool declare;
    };
    const std::string complete = file_part("a", "a.txt", "first") + text_part("t", "v");
    // Each body stops at a different point after a completed file and text part, so leftovers from
    // earlier parts can be detected.
    const Case cases[] = {
        {"ends inside a file", complete + file_part("b", "b.txt", "second part never ends").substr(0, 120), {}, true},
        {"ends inside a partial boundary", complete + "--AaB03x\r\nContent-Disposition: form-data; name=\"c\"; "
                                                      "filename=\"c\"\r\n\r\nabc\r\n--AaB0", {}, true},
        {"ends inside a text", complete + "--AaB03x\r\nContent-Disposition: form-data; name=\"t2\"\r\n\r\nhal",
         {}, true},
        {"shorter than declared", complete, complete.size() + 1000, true},
        {"ends inside a file, no length", complete + file_part("b", "b", std::string(200, 'x')).substr(0, 150), {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A failure must leave both tables empty and the temp directory empty, even though the
        // first file completed.
        EXPECT_FALSE(decode(c.body, kContentType, c.declared, c.declare));
        EXPECT_TRUE(request.uploads.empty());
        EXPECT_TRUE(request.submitted.empty());
        EXPECT_TRUE(files_in(temp_dir_).empty());
    }
}

TEST_F(MultipartTest, BodiesThatStopBetweenPartsSucceed) {
    // No closing line: the end of the input ends the body.
    ASSERT_TRUE(decode(text_part("a", "1") + "--AaB03x\r\n"));
    // The text part before the unfinished delimiter is kept.
    EXPECT_EQ(request.submitted.size(), 1u);
    // Bytes beyond the declared length are not part of the body.
    request.submitted.clear();
    const std::string body = text_part("a", "1") + closing();
    // The second text part lies beyond the declared length and must be ignored.
    ASSERT_TRUE(decode(body + text_part("b", "2") + closing(), kContentType, body.size()));
    EXPECT_EQ(request.submitted.size(), 1u);
    // An empty body gives nothing.
    request.submitted.clear();
    // An empty body reads from /dev/null and succeeds with nothing added.
    ASSERT_TRUE(decode(""));
    EXPECT_TRUE(request.submitted.empty());
}

// A disposition other than form-data fails the decoding and removes the file written for the
// earlier part.
TEST_F(MultipartTest, MalformedDispositionFailsAfterEarlierFiles) {
    const std::string body = file_part("a", "a.txt", "kept?") +
                             "--AaB03x\r\nContent-Disposition: attachment; name=\"x\"\r\n\r\nv\r\n" + closing();
    EXPECT_FALSE(decode(body));
    EXPECT_TRUE(files_in(temp_dir_).empty());
}

TEST_F(MultipartTest, HugeTextPartsFailInsteadOfFillingMemory) {
    // One byte over kMaxMultipartText makes the text part fail, and no entry is added.
    std::string big(kMaxMultipartText + 1, 'x');
    EXPECT_FALSE(decode(text_part("a", big) + closing()));
    EXPECT_TRUE(request.submitted.empty());
}

}  // namespace
}  // namespace kivora
