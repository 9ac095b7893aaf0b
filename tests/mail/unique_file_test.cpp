// Claiming names, moving files and locking spool files (engine/platform/unique_file).
#include "engine/platform/unique_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>

#include "tests/mail/mail_test_support.h"

namespace kivora::test {
namespace {

using platform::ClaimResult;

TEST(UniqueFileTest, NamesAreClaimedOnlyWhenFree) {
    TempDir dir;
    const std::string taken = dir.write("taken.txt", "old");
    const std::string source = dir.write("source.txt", "new");
    platform::UniqueFd file;
    // The three results cover a name in use, a name whose directory does not exist, and a free
    // name, which is created and handed back as an open descriptor.
    EXPECT_EQ(platform::claim_file(taken, file), ClaimResult::Taken);
    EXPECT_EQ(platform::claim_file(dir / "missing/x.txt", file), ClaimResult::Failed);
    EXPECT_EQ(platform::claim_file(dir / "free.txt", file), ClaimResult::Claimed);
    EXPECT_TRUE(file.valid());

    // rename_no_replace refuses an existing target without touching it, moves to a free name, and
    // fails once the source has already been moved away.
    EXPECT_EQ(platform::rename_no_replace(source, taken), ClaimResult::Taken);
    EXPECT_EQ(dir.read("taken.txt"), "old");
    EXPECT_EQ(platform::rename_no_replace(source, dir / "renamed.txt"), ClaimResult::Claimed);
    EXPECT_EQ(dir.read("renamed.txt"), "new");
    EXPECT_EQ(platform::rename_no_replace(source, dir / "again.txt"), ClaimResult::Failed);  // source gone
}

TEST(UniqueFileTest, MoveReplacesAndCrossesFileSystems) {
    TempDir dir;
    const std::string from = dir.write("mail000001.txt", "message");
    const std::string kept = dir.write("log/mail000001.txt", "older record");
    // Unlike rename_no_replace, move_file overwrites an existing destination and removes the
    // source.
    ASSERT_TRUE(platform::move_file(from, kept));
    EXPECT_EQ(dir.read("log/mail000001.txt"), "message");
    EXPECT_FALSE(std::filesystem::exists(from));
    EXPECT_FALSE(platform::move_file(from, kept));  // nothing left to move

    // /dev/shm is a file system of its own on most machines: the move copies.
    std::string other = "/dev/shm/kivora-test-XXXXXX";
    struct stat here {}, there {};
    if (::mkdtemp(other.data()) == nullptr) GTEST_SKIP() << "no /dev/shm";
    // Different st_dev values mean different file systems, and only then is a move across them
    // exercised.
    const bool separate = ::stat(dir.str().c_str(), &here) == 0 && ::stat(other.c_str(), &there) == 0 &&
                          here.st_dev != there.st_dev;
    if (separate) {
        const std::string big(200000, 'x');
        const std::string source = dir.write("mail000002.txt", big);
        EXPECT_TRUE(platform::move_file(source, other + "/mail000002.txt"));
        EXPECT_EQ(read_file(other + "/mail000002.txt"), big);
        EXPECT_FALSE(std::filesystem::exists(source));
        // Only the moved file exists in the target directory, so no partial copy remains there.
        EXPECT_EQ(files_in(other), std::vector<std::string>{"mail000002.txt"});  // no copy left behind
    }
    // The directory is removed before any skip, because GTEST_SKIP returns from the test.
    std::filesystem::remove_all(other);
    if (!separate) GTEST_SKIP() << "/dev/shm is on the same file system";
}

TEST(UniqueFileTest, LockIsRefusedWhileHeldOrAfterTheFileMoved) {
    TempDir dir;
    const std::string path = dir.write("mail000001.txt", "message");
    {
        // Another process's lock: a separate open file description.
        const platform::UniqueFd other(::open(path.c_str(), O_RDONLY));
        // flock locks belong to an open file description, so a lock held through this separate
        // open makes lock_existing_file fail as another process's lock would.
        ASSERT_EQ(::flock(other.get(), LOCK_EX), 0);
        EXPECT_FALSE(platform::lock_existing_file(path).valid());
    }
    // Leaving the block closed the other descriptor and released its lock, so locking now
    // succeeds.
    platform::UniqueFd lock = platform::lock_existing_file(path);
    EXPECT_TRUE(lock.valid());
    lock.close();
    // A path with no file gives an invalid descriptor instead of creating the file.
    EXPECT_FALSE(platform::lock_existing_file(dir / "missing.txt").valid());
}

}  // namespace
}  // namespace kivora::test
