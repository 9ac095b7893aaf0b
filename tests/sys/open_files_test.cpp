// Open files: reading lines and characters with their end-of-file state,
// writing, handle lookup and the advisory locks between openers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "engine/sys/open_files.h"
#include "tests/sys/sys_test_support.h"

namespace kivora {
namespace {

using test::SysHarness;

// Each test gets a fresh SysHarness: the helpers write files under h.home, open them in h.engine's
// file table and read engine variables back with h.var.
class OpenFilesTest : public ::testing::Test {
protected:
    // Opens `content` (written to a file) under a handle with ret variable "r".
    FileHandle& open_text(const std::string& content, OpenMode mode = OpenMode::Read) {
        // Every call writes the same data/file.txt, so a new open_text replaces the content that
        // an earlier, still-open handle was reading.
        const std::string path = h.home.write("data/file.txt", content);
        FileHandle& handle = *h.engine.files.add();
        handle.file_name = "file.txt";
        handle.result_variable = "r";
        // EXPECT rather than ASSERT, so a failed open still returns the handle and the test goes
        // on to see how it behaves.
        EXPECT_TRUE(handle.file.open(path, mode, Sharing::Shared));
        return handle;
    }

    // Each read as "text|ret".
    std::vector<std::string> reads(FileHandle& handle, bool whole_line, int count) {
        std::vector<std::string> seen;
        for (int i = 0; i < count; ++i) {
            // The text goes into "v" and the end-of-file state into the handle's ret variable "r",
            // so each entry reads like "a|NOEOF".
            EXPECT_TRUE(read_from_handle(h.engine, handle, whole_line, "v"));
            seen.push_back(h.var("v") + "|" + h.var("r"));
        }
        return seen;
    }

    SysHarness h;
};

TEST_F(OpenFilesTest, LinesEndAtAnyLineEndAndTheLastReadSaysEof) {
    struct Case {
        const char* content;
        std::vector<std::string> lines;
    };
    // A trailing line end costs one more, empty read that says EOF; CR LF counts as one line end
    // and a lone CR as another; an empty file answers "|EOF" on every read, including reads past
    // the end.
    const std::vector<Case> cases = {
        {"a\nb", {"a|NOEOF", "b|EOF"}},
        {"a\nb\n", {"a|NOEOF", "b|NOEOF", "|EOF"}},
        {"dos\r\nmac\rend", {"dos|NOEOF", "mac|NOEOF", "end|EOF"}},
        {"\n\n", {"|NOEOF", "|NOEOF", "|EOF"}},
        {"", {"|EOF", "|EOF"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        FileHandle& handle = open_text(c.content);
        EXPECT_EQ(reads(handle, true, static_cast<int>(c.lines.size())), c.lines);
        // Closed before the next case, because the next open_text rewrites the same file.
        close_handle(h.engine, handle);
    }
}

TEST_F(OpenFilesTest, CharactersComeOneByOneAndLineEndsReadEmpty) {
    FileHandle& handle = open_text("ab\r\nc");
    // For "ab\r\nc" the CR LF pair gives a single empty read. "c" still says NOEOF, and EOF comes
    // only with the empty read after it.
    EXPECT_EQ(reads(handle, false, 5),
              (std::vector<std::string>{"a|NOEOF", "b|NOEOF", "|NOEOF", "c|NOEOF", "|EOF"}));
}

TEST_F(OpenFilesTest, LongLinesAreContinuedByTheNextRead) {
    FileHandle& handle = open_text(std::string(20000, 'x') + "\ny");
    auto read_length = [&] {
        std::string value;
        EXPECT_TRUE(read_from_handle(h.engine, handle, true, "v"));
        // Read straight from the engine with a limit of 1 << 20, so the piece's full length is
        // measured.
        EXPECT_TRUE(get_variable(h.engine, "v", 0, value, 1 << 20));
        EXPECT_EQ(value.find_first_not_of('x'), std::string::npos);
        return std::to_string(value.size()) + "|" + h.var("r");
    };
    // The 20000-character line comes back in two pieces: 16384, then 20000 - 16384 = 3616. The
    // newline ends the second piece, and "y" follows with EOF.
    EXPECT_EQ(read_length(), "16384|NOEOF");
    EXPECT_EQ(read_length(), "3616|NOEOF");
    EXPECT_EQ(reads(handle, true, 1), std::vector<std::string>{"y|EOF"});
}

TEST_F(OpenFilesTest, ARetVariableThatSaysFalseStopsReading) {
    FileHandle& handle = open_text("a\n");
    set_variable(h.engine, "r", "false", 0);
    handle.result_variable = "#r#";  // the name is evaluated, so the reference gives the value
    // When the evaluated ret variable is "false" the read fails, and "v" is never set.
    EXPECT_FALSE(read_from_handle(h.engine, handle, true, "v"));
    EXPECT_EQ(h.var("v"), "<undefined>");
}

TEST_F(OpenFilesTest, WritesGoWholeAndReadsFollowTheMode) {
    // An Append handle still reads from the start ("old") but writes at the end. A write with true
    // adds a newline, so "abc" then "line" gives "abcline\n".
    FileHandle& appending = open_text("old\n", OpenMode::Append);
    EXPECT_EQ(reads(appending, true, 1), std::vector<std::string>{"old|NOEOF"});
    EXPECT_TRUE(write_to_handle(appending, "abc", false));
    EXPECT_TRUE(write_to_handle(appending, "line", true));
    EXPECT_EQ(h.home.read("data/file.txt"), "old\nabcline\n");
    close_handle(h.engine, appending);

    FileHandle& reading = open_text("keep\n", OpenMode::Read);
    // A Read handle refuses writes, and the file keeps "keep\n".
    EXPECT_FALSE(write_to_handle(reading, "x", true));
    close_handle(h.engine, reading);
    EXPECT_EQ(h.home.read("data/file.txt"), "keep\n");

    FileHandle& writing = open_text("gone\n", OpenMode::Write);
    // Write mode empties the file when it opens, before anything is written.
    EXPECT_EQ(h.home.read("data/file.txt"), "");
    EXPECT_EQ(reads(writing, true, 1), std::vector<std::string>{"|EOF"});  // nothing to read on a write-only file

    // A handle from add() with no file opened fails both reads and writes.
    FileHandle& closed = *h.engine.files.add();
    EXPECT_FALSE(write_to_handle(closed, "x", true));
    EXPECT_FALSE(read_from_handle(h.engine, closed, true, "v"));
}

TEST_F(OpenFilesTest, OnlyRegularFilesOpen) {
    TextFile file;
    ASSERT_EQ(::mkdir((h.home / "dir").c_str(), 0755), 0);
    EXPECT_FALSE(file.open(h.home / "dir", OpenMode::Read, Sharing::Shared));
    EXPECT_FALSE(file.open(h.home / "dir", OpenMode::Append, Sharing::Shared));
    // A pipe without a writer would hold a plain open forever.
    ASSERT_EQ(::mkfifo((h.home / "pipe").c_str(), 0644), 0);
    EXPECT_FALSE(file.open(h.home / "pipe", OpenMode::Read, Sharing::Shared));
    EXPECT_FALSE(open_regular_file(h.home / "pipe", OpenMode::Write).valid());
    std::string content;
    EXPECT_FALSE(read_regular_file(h.home / "pipe", content));
    // Write does not create the missing parent directory, while Append on a new name in an
    // existing directory creates the file.
    EXPECT_FALSE(file.open(h.home / "missing/x", OpenMode::Write, Sharing::Shared));
    EXPECT_TRUE(file.open(h.home / "new.txt", OpenMode::Append, Sharing::Shared));
}

TEST_F(OpenFilesTest, LocksKeepOtherOpenersOut) {
    const std::string path = h.home.write("locked.txt", "precious\n");
    TextFile holder, other;
    // While an Exclusive holder is open, every other open fails, whatever its mode or sharing.
    ASSERT_TRUE(holder.open(path, OpenMode::Read, Sharing::Exclusive));
    EXPECT_FALSE(other.open(path, OpenMode::Read, Sharing::Shared));
    EXPECT_FALSE(other.open(path, OpenMode::Append, Sharing::Exclusive));
    // A refused writer must not have emptied the file before it was refused.
    EXPECT_FALSE(other.open(path, OpenMode::Write, Sharing::Shared));
    EXPECT_EQ(h.home.read("locked.txt"), "precious\n");
    holder.close();
    EXPECT_TRUE(other.open(path, OpenMode::Append, Sharing::Shared));

    TextFile second_sharer;
    // "other" still holds the file Shared, so a second Shared opener gets in but an Exclusive one
    // is refused.
    EXPECT_TRUE(second_sharer.open(path, OpenMode::Read, Sharing::Shared));
    TextFile denier;
    EXPECT_FALSE(denier.open(path, OpenMode::Read, Sharing::Exclusive));
}

TEST_F(OpenFilesTest, HandlesAreFoundByNameUpToTheFirstNamelessOne) {
    OpenFiles files;
    files.add()->handle_name = "a";
    files.add()->handle_name = "b";
    FileHandle* second_b = files.add();
    second_b->handle_name = "B";
    // Lookup ignores case, and for duplicate names the earliest handle wins.
    EXPECT_EQ(files.find("A"), files.find("a"));
    EXPECT_NE(files.find("b"), second_b);  // the earliest of a name wins
    EXPECT_EQ(files.find("c"), nullptr);
    files.add();                           // opened without "as"
    files.add()->handle_name = "h";
    // The search stops at the nameless handle, so "h", added after it, is never found.
    EXPECT_EQ(files.find("h"), nullptr);
    files.close(*files.find("a"));
    EXPECT_EQ(files.find("a"), nullptr);
    // Five handles were added; closing "a" removes it, leaving four.
    EXPECT_EQ(files.size(), 4u);
}

TEST_F(OpenFilesTest, TheNumberOfHandlesIsBounded) {
    OpenFiles files;
    // Exactly kMaxFileHandles adds succeed. The next returns nullptr until close_all empties the
    // table.
    for (std::size_t i = 0; i < kMaxFileHandles; ++i) ASSERT_NE(files.add(), nullptr);
    EXPECT_EQ(files.add(), nullptr);
    files.close_all();
    EXPECT_NE(files.add(), nullptr);
}

}  // namespace
}  // namespace kivora
