#include "engine/platform/profile.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace kivora::platform {
namespace {

class ProfileTest : public ::testing::Test {
protected:
    // Tests the profile reader and writer on real files, each test in a fresh temporary directory
    // with the profile cache emptied first. Reading cases form a table of file text, section, key
    // and expected value for profile_get. Writing cases form a table of the file before and after
    // one profile_put, compared byte for byte, with a check that no stray file is left beside the
    // profile. Later tests show that reads notice rewrites made by other processes and by this
    // one. They also show that a ProfileReading keeps answers fixed to one version of the file
    // until this process writes.
    void SetUp() override {
        char pattern[] = "/tmp/kvr_profile_XXXXXX";
        // mkdtemp fills in the six X characters in place, so the pattern has to be a writable
        // buffer.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        path_ = dir_ + "/test.ini";
        profile_cache_clear();
    }
    void TearDown() override {
        ::chmod(dir_.c_str(), 0755);
        // Permissions are reset first because UnwritableDirectoryLeavesOriginal leaves the
        // directory at 0555, which would keep rm from deleting its entries.
        std::string command = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    void write_file(const std::string& text) const {
        // Binary mode keeps CR and NUL bytes exactly as given, which the CRLF and binary cases
        // rely on.
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out << text;
    }
    std::string read_file() const {
        std::ifstream in(path_, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Names in the directory other than "." and "..", to catch stray temporary files.
    std::vector<std::string> directory_entries() const {
        std::vector<std::string> names;
        DIR* d = ::opendir(dir_.c_str());
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(d);
        return names;
    }

    std::string dir_;
    std::string path_;
};

// ---------------------------------------------------------------------------
// Reading

struct GetCase {
    const char* name;
    const char* file;
    const char* section;
    const char* key;
    std::optional<std::string> expected;
};

// Section and key names match without regard to case. Only the first section of a name is
// searched, so keys under a repeated header are never found, and empty or blank values read as
// absent.
const GetCase kGetCases[] = {
    {"plain", "[Admin]\nAdminEmail=a@b\n", "Admin", "AdminEmail", "a@b"},
    {"section and key ignore case", "[ADMIN]\nadminemail=a@b\n", "admin", "ADMINEMAIL", "a@b"},
    {"blanks around header", "  [ Admin ]  \nx=1\n", "Admin", "x", "1"},
    {"value trimmed", "[s]\nk =  \t spaced value \t \n", "s", "k", "spaced value"},
    {"empty value is absent", "[s]\nk=\n", "s", "k", std::nullopt},
    {"blank value is absent", "[s]\nk=   \n", "s", "k", std::nullopt},
    {"missing key", "[s]\nk=1\n", "s", "other", std::nullopt},
    {"missing section", "[s]\nk=1\n", "t", "k", std::nullopt},
    {"first section wins", "[s]\na=1\n[t]\nb=2\n[S]\na=3\nc=4\n", "s", "a", "1"},
    {"repeated section adds nothing", "[s]\na=1\n[S]\nc=4\n", "s", "c", std::nullopt},
    {"first key wins", "[s]\nk=1\nK=2\n", "s", "k", "1"},
    {"comments skipped", "[s]\n;k=1\n# k=2\nk=3\n", "s", "k", "3"},
    {"keys before any header belong nowhere", "k=0\n[s]\nj=1\n", "s", "k", std::nullopt},
    {"crlf line ends", "[s]\r\nk=v\r\nj=w\r\n", "s", "k", "v"},
    {"last line without line end", "[s]\nk=v", "s", "k", "v"},
    {"equals sign inside value", "[s]\nk=a=b\n", "s", "k", "a=b"},
    {"line without equals sign ignored", "[s]\nk\nk=v\n", "s", "k", "v"},
    {"section keys stop at next header", "[s]\n[t]\nk=v\n", "s", "k", std::nullopt},
};

TEST_F(ProfileTest, GetReadsValuesByTheProfileRules) {
    for (const GetCase& c : kGetCases) {
        SCOPED_TRACE(c.name);
        write_file(c.file);
        // Each case rewrites the same file in quick succession; clearing the cache keeps the
        // previous case's parse from answering when size and modification time happen to match.
        profile_cache_clear();
        EXPECT_EQ(profile_get(path_, c.section, c.key), c.expected);
    }
}

TEST_F(ProfileTest, GetOfMissingFileIsAbsent) {
    EXPECT_EQ(profile_get(dir_ + "/none.ini", "s", "k"), std::nullopt);
    EXPECT_EQ(profile_get(dir_, "s", "k"), std::nullopt);  // a directory is no profile
}

TEST_F(ProfileTest, ValueIsCutAt1023Characters) {
    const std::string exact(1023, 'a');
    write_file("[s]\nexact=" + exact + "\nlong=" + exact + "bcd\n");
    // Longer values are cut, not refused: "long" has 1026 characters and reads back as its first
    // 1023.
    EXPECT_EQ(profile_get(path_, "s", "exact"), exact);
    EXPECT_EQ(profile_get(path_, "s", "long"), exact);
}

TEST_F(ProfileTest, KeysInFileOrderEachOnce) {
    write_file("[s]\nb=1\n;c=2\nA=3\nB=4\nempty=\n[t]\nz=1\n[S]\nlate=1\n");
    // "S" finds the first [s]. The commented ";c" is skipped, "B" repeats "b" and is dropped,
    // "empty" is listed though profile_get treats it as absent, and "late" sits under the repeated
    // header and is not listed.
    EXPECT_EQ(profile_keys(path_, "S"), (std::vector<std::string>{"b", "A", "empty"}));
    EXPECT_TRUE(profile_keys(path_, "none").empty());
}

TEST_F(ProfileTest, BinaryAndHugeFilesAreJustLines) {
    std::mt19937 random(7);
    // A fixed seed makes the 1 MiB of random bytes the same on every run; a 10 MiB line follows,
    // and the section at the end must still be reached.
    std::string noise(1 << 20, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    const std::string long_line(10 * 1024 * 1024, 'x');
    write_file(noise + "\n" + long_line + "\n[found]\nk=v\n");
    EXPECT_EQ(profile_get(path_, "found", "k"), "v");
    EXPECT_EQ(profile_get(path_, "nothing", "k"), std::nullopt);
}

// ---------------------------------------------------------------------------
// Writing

struct PutCase {
    const char* name;
    const char* before;
    const char* section;
    const char* key;
    const char* value;
    const char* after;
};

// A replaced value keeps the text before it and drops its trailing blanks. A new key goes right
// after the section's last entry, before blank lines and comments, and follows the file's line
// ends. Deleting removes every spelling of the key in the first matching section only.
const PutCase kPutCases[] = {
    {"replace keeps the rest byte for byte", "; head\n[a]\nx = 1\n\n# note\n[b]\nk = old   \ny=2\n", "B", "K",
     "new", "; head\n[a]\nx = 1\n\n# note\n[b]\nk = new\ny=2\n"},
    {"crlf file stays crlf", "[a]\r\nx=1\r\n\r\n[b]\r\ny=2\r\n", "a", "z", "3",
     "[a]\r\nx=1\r\nz=3\r\n\r\n[b]\r\ny=2\r\n"},
    {"new key goes behind the last entry", "[a]\nx=1\n\n;c\n[b]\n", "a", "n", "v",
     "[a]\nx=1\nn=v\n\n;c\n[b]\n"},
    {"new key in empty section", "[a]\n[b]\nx=1\n", "a", "n", "v", "[a]\nn=v\n[b]\nx=1\n"},
    {"new key behind last line without line end", "[a]\nx=1", "a", "n", "v", "[a]\nx=1\nn=v"},
    {"new section appended", "[a]\nx=1\n", "New", "k", "v", "[a]\nx=1\n[New]\nk=v\n"},
    {"new section after last line without line end", "[a]\nx=1", "b", "k", "v", "[a]\nx=1\n[b]\nk=v\n"},
    {"a last line ending in a lone CR keeps it before a new key", "[a]\nx=1\r", "a", "n", "v", "[a]\nx=1\r\r\nn=v"},
    {"a last line ending in a lone CR keeps it before a new section", "[a]\nx=1\r", "b", "k", "v",
     "[a]\nx=1\r\r\n[b]\nk=v\n"},
    {"first section of the name is written", "[a]\nk=1\n[A]\nk=2\n", "a", "k", "3", "[a]\nk=3\n[A]\nk=2\n"},
    {"empty value deletes every spelling of the key", "[a]\nk=1\nx=2\nK=3\n[b]\nk=4\n", "a", "k", "",
     "[a]\nx=2\n[b]\nk=4\n"},
    {"blank value deletes too", "[a]\nk=1\n", "a", "k", "  ", "[a]\n"},
    {"deleting a missing key changes nothing", "[a]\nx=1\n", "a", "k", "", "[a]\nx=1\n"},
    {"deleting from a missing section changes nothing", "[a]\nx=1\n", "b", "k", "", "[a]\nx=1\n"},
};

TEST_F(ProfileTest, PutRewritesOnlyTheKey) {
    for (const PutCase& c : kPutCases) {
        SCOPED_TRACE(c.name);
        write_file(c.before);
        // profile_put reports success even when a delete finds nothing to remove.
        EXPECT_TRUE(profile_put(path_, c.section, c.key, c.value));
        EXPECT_EQ(read_file(), c.after);
        // Only test.ini may remain, so no temporary file from the write may be left behind.
        EXPECT_EQ(directory_entries(), std::vector<std::string>{"test.ini"});
    }
}

TEST_F(ProfileTest, PutCreatesMissingFile) {
    ASSERT_TRUE(profile_put(path_, "Admin", "AdminEmail", "a@b"));
    // A new file gets LF line ends and the names as given; reading back with other case still
    // finds them.
    EXPECT_EQ(read_file(), "[Admin]\nAdminEmail=a@b\n");
    EXPECT_EQ(profile_get(path_, "admin", "adminemail"), "a@b");
}

TEST_F(ProfileTest, DeleteOnMissingFileCreatesNothing) {
    EXPECT_TRUE(profile_put(path_, "Admin", "AdminEmail", ""));
    // Deleting from a file that does not exist succeeds without creating it.
    EXPECT_TRUE(directory_entries().empty());
}

TEST_F(ProfileTest, PutRefusesTextsThatWouldNotReadBack) {
    const std::string original = "[a]\nx=1\n";
    write_file(original);
    // Each text would read back differently. A "]" ends the header early, a section needs a name,
    // an "=" splits the key, a leading ";" makes a comment, and a newline in the value would add a
    // second key.
    EXPECT_FALSE(profile_put(path_, "a]", "k", "v"));
    EXPECT_FALSE(profile_put(path_, "", "k", "v"));
    EXPECT_FALSE(profile_put(path_, "a", "k=j", "v"));
    EXPECT_FALSE(profile_put(path_, "a", ";k", "v"));
    EXPECT_FALSE(profile_put(path_, "a", "k", "v\nk2=w"));
    EXPECT_EQ(read_file(), original);
}

TEST_F(ProfileTest, PutKeepsPermissionsOfTheReplacedFile) {
    write_file("[a]\nx=1\n");
    ASSERT_EQ(::chmod(path_.c_str(), 0640), 0);
    ASSERT_TRUE(profile_put(path_, "a", "x", "2"));
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    // Only the permission bits, set-id and sticky bits included, are compared.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(ProfileTest, FailedWriteLeavesOriginalAndNoTemporaryFile) {
    // The file is over 4000 bytes, so any rewrite of it passes the 1000-byte limit.
    const std::string original = "[a]\nx=" + std::string(4000, 'o') + "\n";
    write_file(original);

    // A file size limit below the new content makes the write of the temporary file fail,
    // even for a process that may write anywhere.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct sigaction ignore {
    }, old_action{};
    // Ignoring SIGXFSZ makes the oversize write fail with an error instead of killing the test
    // process.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &old_action);
    struct rlimit small = saved;
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The limit and the handler are put back right after the call and before any check, so
    // assertion output and later tests run with the normal limit.
    const bool written = profile_put(path_, "a", "y", "2");
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &old_action, nullptr);

    EXPECT_FALSE(written);
    EXPECT_EQ(read_file(), original);
    EXPECT_EQ(directory_entries(), std::vector<std::string>{"test.ini"});
}

TEST_F(ProfileTest, PutIntoMissingDirectoryFails) {
    EXPECT_FALSE(profile_put(dir_ + "/none/x.ini", "a", "k", "v"));
}

TEST_F(ProfileTest, UnwritableDirectoryLeavesOriginal) {
    if (::geteuid() == 0) GTEST_SKIP() << "directory permissions do not bind this user";
    const std::string original = "[a]\nx=1\n";
    write_file(original);
    // A directory without write permission cannot take a new entry, so the put must fail and leave
    // the file alone; TearDown restores the permissions.
    ASSERT_EQ(::chmod(dir_.c_str(), 0555), 0);
    EXPECT_FALSE(profile_put(path_, "a", "x", "2"));
    EXPECT_EQ(read_file(), original);
    EXPECT_EQ(directory_entries(), std::vector<std::string>{"test.ini"});
}

TEST_F(ProfileTest, WriteThroughSymbolicLinkKeepsTheLink) {
    write_file("[a]\nx=1\n");
    const std::string link = dir_ + "/link.ini";
    ASSERT_EQ(::symlink(path_.c_str(), link.c_str()), 0);
    // Writing through the link changes the target's content and leaves link.ini a link instead of
    // a regular file.
    ASSERT_TRUE(profile_put(link, "a", "x", "2"));
    struct stat st {};
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read_file(), "[a]\nx=2\n");
}

// ---------------------------------------------------------------------------
// Cache

TEST_F(ProfileTest, SeesExternalRewrites) {
    write_file("[s]\nk=first\n");
    ASSERT_EQ(profile_get(path_, "s", "k"), "first");

    write_file("[s]\nk=second value\n");  // same file, new size
    EXPECT_EQ(profile_get(path_, "s", "k"), "second value");

    // Same size, rewritten in place: the modification time tells.
    write_file("[s]\nk=third  value\n");
    // "second value" and "third  value" both have 12 characters, so the size is unchanged. The
    // access time is left alone, and the modification time is set to a fixed value so it differs
    // from the last write even within one clock tick.
    const timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path_.c_str(), times, 0), 0);
    EXPECT_EQ(profile_get(path_, "s", "k"), "third  value");

    std::remove(path_.c_str());
    // A removed file reads as absent, not as its cached content.
    EXPECT_EQ(profile_get(path_, "s", "k"), std::nullopt);
}

TEST_F(ProfileTest, SeesOwnWrites) {
    write_file("[s]\nk=1\n");
    ASSERT_EQ(profile_get(path_, "s", "k"), "1");
    ASSERT_TRUE(profile_put(path_, "s", "k", "2"));
    EXPECT_EQ(profile_get(path_, "s", "k"), "2");
    ASSERT_TRUE(profile_put(path_, "s", "k", ""));
    // A delete by this process shows at once in both profile_get and profile_keys.
    EXPECT_EQ(profile_get(path_, "s", "k"), std::nullopt);
    EXPECT_TRUE(profile_keys(path_, "s").empty());
}

TEST_F(ProfileTest, OneReadingAnswersFromOneVersionOfTheFile) {
    write_file("[s]\nk=first\nother=kept\n");
    {
        // While the reading lives, gets of this path answer from the version read when it was
        // made, even after another writer changes the file.
        const ProfileReading reading(path_);
        write_file("[s]\nk=second value\n");  // another process rewrites it meanwhile
        EXPECT_EQ(profile_get(path_, "s", "k"), "first");
        EXPECT_EQ(profile_get(path_, "s", "other"), "kept");
        // A write of this process ends the reading: its own change shows.
        ASSERT_TRUE(profile_put(path_, "s", "k", "third"));
        EXPECT_EQ(profile_get(path_, "s", "k"), "third");
    }
    write_file("[s]\nk=fourth\n");
    // Once the reading is gone, gets see outside rewrites again.
    EXPECT_EQ(profile_get(path_, "s", "k"), "fourth");

    std::remove(path_.c_str());
    // A reading made on a missing file answers absent.
    const ProfileReading missing(path_);
    EXPECT_EQ(profile_get(path_, "s", "k"), std::nullopt);
}

}  // namespace
}  // namespace kivora::platform
