// Logical and template-relative file names: which entry maps a name, which
// access is granted, and which error page a refusal writes.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/sys/paths.h"
#include "tests/sys/sys_test_support.h"

namespace kivora {
namespace {

using test::SysHarness;

struct Case {
    const char* what;
    std::string name;
    std::string_view mode;
    std::optional<std::string_view> password;
    bool resolved;
    std::string physical;  // "" when not looked at
    std::string codes;     // error pages written, in order
};

class ResolveTest : public ::testing::Test {
protected:
    struct Outcome {
        bool resolved;
        std::string physical;
        std::string codes;
    };

    // Each call builds a fresh SysHarness, so error codes and engine variables from one case never
    // reach the next; only the fixture fields entries and template_dir carry over between cases.
    Outcome resolve(const std::string& name, std::string_view mode, std::optional<std::string_view> password) {
        SysHarness h;
        h.set_entries(entries);
        h.engine.template_dir = template_dir;
        std::string physical;
        // resolve_file_path writes into the out-parameter even on some refusals, so the outcome
        // returns physical regardless of the boolean, and refused cases can still check where the
        // name was mapped.
        const bool resolved = resolve_file_path(h.engine, name, physical, mode, password);
        return {resolved, physical, h.reported_codes()};
    }

    // Runs every row against the fixture's current entries and template_dir; a test that changes
    // either field between two run calls checks the same names under different mappings.
    void run(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            // One run call checks many rows, so each failure is tagged with the row's label and
            // name to show which row broke.
            SCOPED_TRACE(std::string(c.what) + ": " + c.name);
            const Outcome out = resolve(c.name, c.mode, c.password);
            EXPECT_EQ(out.resolved, c.resolved);
            // An empty expected path means the row does not care what was written, since unmapped
            // names stop before any mapping is chosen.
            if (!c.physical.empty()) {
                EXPECT_EQ(out.physical, c.physical);
            }
            EXPECT_EQ(out.codes, c.codes);
        }
    }

    std::vector<FileAccessEntry> entries;
    // Relative names starting with ".\" are resolved inside this directory, and that directory
    // must itself lie under some entry's physical path for the name to be accepted.
    std::string template_dir = "/site/shop";
};

// read, write, logical, physical, read password, write password
FileAccessEntry entry(std::int32_t read, std::int32_t write, std::string logical, std::string physical,
                      std::optional<std::string> read_password = {},
                      std::optional<std::string> write_password = {}) {
    // The read and write flags are ints where 1 grants and 0 denies; a password left as nullopt
    // means the entry has none configured.
    return FileAccessEntry{read, write, std::move(logical), std::move(physical), std::move(read_password),
                           std::move(write_password)};
}

TEST_F(ResolveTest, LogicalNamesTakeTheLongestPrefixAndItsRights) {
    // "data\private\a.txt" matches both "\data" and "\data\private"; the longer prefix is chosen,
    // so the name maps to "/private" and is checked against that entry's passwords.
    entries = {
        entry(1, 1, "\\data", "/site/data"),
        entry(1, 1, "\\data\\private", "/private", "rp", "wp"),
        entry(1, 0, "\\ro", "/ro"),
        entry(0, 1, "\\wo", "/wo"),
        entry(1, 1, "\\DATA", "/second"),  // same length as "\data": the first wins
    };
    // Prefixes match in any letter case and need no separator after them, so "\database\c.txt"
    // maps through "\data" to "/site/database/c.txt", while the rest of the name keeps its own
    // case. Read-only and write-only refusals still report the mapped path ("/ro/x") next to 10530
    // or 10520, whereas unmapped and empty names report 10510 with no mapping.
    run({
        {"longest prefix", "data\\private\\a.txt", kReadMode, std::nullopt, true, "/private/a.txt", ""},
        {"shorter prefix", "\\data\\b.txt", kReadMode, "", true, "/site/data/b.txt", ""},
        {"slashes", "/data/sub/b.txt", kWriteMode, "", true, "/site/data/sub/b.txt", ""},
        {"any letter case", "\\Data\\B.txt", kAppendMode, "", true, "/site/data/B.txt", ""},
        {"no separator needed behind the prefix", "\\database\\c.txt", kReadMode, "", true,
         "/site/database/c.txt", ""},
        {"the mapped directory itself", "\\data", kReadMode, "", true, "/site/data", ""},
        {"read-only entry, reading", "\\ro\\x", kReadMode, "", true, "/ro/x", ""},
        {"read-only entry, writing", "\\ro\\x", kWriteMode, "", false, "/ro/x", "10530"},
        {"read-only entry, appending", "\\ro\\x", kAppendMode, "", false, "/ro/x", "10530"},
        {"write without read, reading", "\\wo\\x", kReadMode, "", false, "/wo/x", "10520"},
        {"write without read, writing", "\\wo\\x", kWriteMode, "", false, "/wo/x", "10530"},
        {"unmapped", "\\elsewhere\\x", kReadMode, "", false, "", "10510"},
        {"empty name", "", kReadMode, "", false, "", "10510"},
    });
}

TEST_F(ResolveTest, PasswordsAreComparedOnlyWhenGivenAndConfigured) {
    // "\p" has the read password "rp" and the write password "wp"; "\open" has neither.
    entries = {entry(1, 1, "\\p", "/p", "rp", "wp"), entry(1, 1, "\\open", "/open")};
    // An empty string counts as a given password and is compared, so it fails with 10650, while
    // nullopt skips the comparison entirely. A read password offered for writing reports 10660,
    // and an entry without passwords accepts any string.
    run({
        {"right read password", "\\p\\a", kReadMode, "rp", true, "/p/a", ""},
        {"wrong read password", "\\p\\a", kReadMode, "RP", false, "/p/a", "10650"},
        {"no password attribute is an empty one", "\\p\\a", kReadMode, "", false, "/p/a", "10650"},
        {"no password at all (mail attachments)", "\\p\\a", kReadMode, std::nullopt, true, "/p/a", ""},
        {"read password for writing", "\\p\\a", kWriteMode, "rp", false, "/p/a", "10660"},
        {"right write password", "\\p\\a", kAppendMode, "wp", true, "/p/a", ""},
        {"entry without passwords", "\\open\\a", kWriteMode, "anything", true, "/open/a", ""},
    });
}

TEST_F(ResolveTest, NamesThatClimbOutOfTheMappedDirectoryAreRefused) {
    // The second entry maps the logical root "\", stored without its separator.
    entries = {entry(1, 1, "\\data", "/site/data"), entry(1, 1, "", "/site")};
    // The root entry maps "/site", where "beside.txt" would physically land, yet every one of
    // these names must still be refused, in both read and write mode, with only 10510, the same
    // code as an unmapped name.
    for (const std::string name :
         {"\\data\\..\\beside.txt", "/data/../beside.txt", "\\data\\..", "data/sub/../../beside.txt",
          "..\\beside.txt", "../beside.txt", "\\..\\etc\\passwd", ".\\..\\beside.txt", "...\\beside.txt",
          "\\data\\x\\..\\..\\..\\beside.txt"}) {
        for (std::string_view mode : {kReadMode, kWriteMode}) {
            SCOPED_TRACE(name + " " + std::string(mode));
            const auto out = resolve(name, mode, "");
            EXPECT_FALSE(out.resolved);
            EXPECT_EQ(out.codes, "10510");
        }
    }
    // Dots that are no parent directory stay ordinary names.
    run({{"three dots", "\\data\\...", kReadMode, "", true, "/site/data/...", ""},
         {"dots in a name", "\\data\\a..b", kReadMode, "", true, "/site/data/a..b", ""}});
}

TEST_F(ResolveTest, RelativeNamesAreReadInTheTemplatesDirectory) {
    // Three entries contain "/site/shop": one locked with a read password, a read-only one spelled
    // in another case, and a writable one, so the relative cases show which entry grants each
    // access.
    entries = {
        entry(1, 1, "\\locked", "/site/shop/locked", "secret"),
        entry(1, 0, "\\shop", "/SITE/shop"),  // occurs in the path (any case), read only
        entry(1, 1, "\\site", "/site"),       // occurs too and allows writing
    };
    // ".\x.txt" resolves to "/site/shop/x.txt" for reading through the first suitable entry and
    // for writing through the writable "\site" entry, even though "\shop" refuses writes. A wrong
    // password on ".\locked\x" ends resolution with 10650 instead of trying further entries. A
    // directory before ".\" fails with no page at all, and text directly before ".\" reports
    // 10510.
    run({
        {"read through the first entry", ".\\x.txt", kReadMode, "", true, "/site/shop/x.txt", ""},
        {"write through the next entry", ".\\x.txt", kWriteMode, "", true, "/site/shop/x.txt", ""},
        {"subdirectory", "./sub/x.txt", kReadMode, "", true, "/site/shop/sub/x.txt", ""},
        {"a wrong password refuses at once", ".\\locked\\x", kReadMode, "nope", false, "", "10650"},
        {"a directory in front of .\\ fails without a page", "sub\\.\\x.txt", kReadMode, "", false, "", ""},
        {"text in front of .\\ would leave every mapped directory", "x.\\y.txt", kReadMode, "", false, "",
         "10510"},
    });
    // With the template directory outside every mapped path, a relative read reports 10520 and an
    // append reports 10530, not the 10510 that unmapped logical names get.
    template_dir = "/elsewhere";
    run({
        {"no entry applies, reading", ".\\x.txt", kReadMode, "", false, "", "10520"},
        {"no entry applies, writing", ".\\x.txt", kAppendMode, "", false, "", "10530"},
    });
}

TEST_F(ResolveTest, TemplateRightsLimitEveryEntry) {
    entries = {entry(1, 1, "\\data", "/site/data")};
    // A single harness is used instead of resolve() so the permit flags and template_dir set below
    // stay in force across calls and every reported code collects in order.
    SysHarness h;
    h.set_entries(entries);
    std::string physical;
    // The engine's permissions override the entry's flags: this entry grants writing, yet the
    // write fails with 10530 once permit_file_write is false.
    h.engine.permit_file_write = false;
    EXPECT_TRUE(resolve_file_path(h.engine, "\\data\\a", physical, kReadMode, ""));
    EXPECT_FALSE(resolve_file_path(h.engine, "\\data\\a", physical, kWriteMode, ""));
    h.engine.permit_file_read = false;
    EXPECT_FALSE(resolve_file_path(h.engine, "\\data\\a", physical, kReadMode, ""));
    h.engine.template_dir = "/site/data";
    // A relative name inside a mapped template directory is still refused with 10520 while
    // permit_file_read is false.
    EXPECT_FALSE(resolve_file_path(h.engine, ".\\a", physical, kReadMode, ""));
    EXPECT_EQ(h.reported_codes(), "10530 10520 10520");
}

TEST_F(ResolveTest, NoEntriesAtAll) {
    // With an empty entry list a logical name reports 10510 and a relative name 10520, the same
    // split as in the relative-name test.
    run({{"logical", "\\data\\a", kReadMode, "", false, "", "10510"},
         {"relative", ".\\a", kReadMode, "", false, "", "10520"}});
}

TEST_F(ResolveTest, TheNameAsGivenIsKeptForErrorTexts) {
    entries = {entry(1, 1, "\\data", "/site/data")};
    SysHarness h;
    h.set_entries(entries);
    std::string physical;
    EXPECT_FALSE(resolve_file_path(h.engine, "nowhere/x.txt", physical, kReadMode, ""));
    // After a failure the engine variable CurFileName__ holds the name exactly as it was passed,
    // slashes and all, for use in error texts.
    EXPECT_EQ(h.var("CurFileName__"), "nowhere/x.txt");
    // A NUL character ends the name; nothing behind it counts.
    const std::string smuggled("\\data\\x.txt\0/../../etc/passwd", 29);
    EXPECT_TRUE(resolve_file_path(h.engine, smuggled, physical, kReadMode, ""));
    EXPECT_EQ(physical, "/site/data/x.txt");
    EXPECT_EQ(h.var("CurFileName__"), "\\data\\x.txt");
}

TEST_F(ResolveTest, UploadsAreReachedThroughTheTempEntry) {
    entries = {entry(1, 1, "\\temp", "/var/uploads")};
    // The entry is written "\temp" and the name "\Temp", so this also checks that the
    // case-insensitive prefix match applies to uploads.
    run({{"\\Temp\\ + name", "\\Temp\\kvrAb12Cd", kReadMode, "", true, "/var/uploads/kvrAb12Cd", ""}});
}

TEST_F(ResolveTest, LongNamesAreResolvedWithoutLimit) {
    entries = {entry(1, 1, "\\data", "/site/data")};
    // A 5,000-character component in write mode must be copied into the physical path in full,
    // with no length cap.
    const std::string tail(5000, 'n');
    run({{"5,000 characters", "\\data\\" + tail, kWriteMode, "", true, "/site/data/" + tail, ""}});
}

}  // namespace
}  // namespace kivora
