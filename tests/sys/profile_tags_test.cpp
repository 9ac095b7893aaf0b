// kivGetProfile / kivPutProfile over a fixture File IO directory, and the
// configuration functions KivIniGet, KivIniPut and KivIniRefresh on the
// test's own kvrsvr.ini.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/config.h"
#include "engine/platform/profile.h"
#include "engine/sys/config_functions.h"
#include "engine/sys/profile_tags.h"
#include "engine/template/block_executor.h"
#include "engine/template/print_row.h"
#include "tests/sys/sys_test_support.h"

namespace kivora {
namespace {

using test::SysHarness;

// Each test gets a harness home holding a message file and two mapped directories: "\data",
// writable with the write password "wpw", and "\ro", read-only. The process-wide
// admin_ini_password_required is forced to 1 here and restored by the destructor, because config()
// is shared by every test in the process.
class ProfileTagsTest : public ::testing::Test {
protected:
    ProfileTagsTest() {
        // Gives a text to every code these tests expect, plus short header, footer and separator
        // entries for the ErrorMsg section.
        h.home.write("kvr_msg.ini",
                     "[ErrorMsg]\n00000header=[\n00000c=(\n00000e=)\n00000t=|\n00000footer=]\n"
                     "10510c=x\n10520c=x\n10530c=x\n10650c=x\n10660c=x\n10720c=x\n10730c=x\n10910c=x\n");
        const std::string data = (h.home.path() / "data").string();
        const std::string ro = (h.home.path() / "ro").string();
        // Both directories are absolute paths inside the test's own home, so reads and writes
        // never leave it.
        h.set_entries({FileAccessEntry{1, 1, "\\data", data, std::nullopt, std::string("wpw")},
                       FileAccessEntry{1, 0, "\\ro", ro, std::nullopt, std::nullopt}});
        // The value "Guests" sits between blanks around "=", and the file also has an empty value,
        // a comment line and a second section, all of which later tests rely on.
        h.home.write("data/site.ini", "[Site]\nTitle = Guests\nEmpty=\n; note\n[Other]\nk=v\n");
        h.home.write("ro/site.ini", "[Site]\nTitle=Read only\n");
        saved_required_ = config().admin_ini_password_required;
        mutable_config().admin_ini_password_required = 1;
    }
    ~ProfileTagsTest() override { mutable_config().admin_ini_password_required = saved_required_; }

    BlockResult run(const std::string& text) {
        text_ = text;
        ExprScanner scanner(text_);
        // Executes text as a template block with output on; the result is Completed or Failed as
        // the tests compare it.
        return execute_block(h.engine, scanner, text_, kOutputOn);
    }

    std::string file(const std::string& name) const {
        // Read in binary so the comparison sees the exact bytes the tags wrote; a missing file
        // yields an empty string.
        std::ifstream in(h.home.path() / name, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }

    // Calls a configuration function on `reference`; "<failed>" when it fails.
    std::string call(bool (*function)(FunctionCall&), const std::string& reference) {
        const PrintRow row{};
        // The builtin expects the scanner at its first argument, so the two next_token calls below
        // step past the function name and the opening parenthesis.
        FunctionCall call(h.engine, reference, kResultCapacity, row);
        std::string token;
        call.scanner.next_token(token);  // the name
        call.scanner.next_token(token);  // "("
        // On failure the sentinel "<failed>" is returned, so tests can tell a refusal apart from
        // an empty value.
        return function(call) ? call.value : "<failed>";
    }

    SysHarness h;
    std::string text_;
    std::int32_t saved_required_ = 1;
};

TEST_F(ProfileTagsTest, GetProfileReadsThroughTheLogicalPath) {
    struct Case {
        const char* tag;
        const char* value;
    };
    // Section and key are matched in any case, the blanks around "=" are trimmed, and size=5
    // yields the four characters "Read". A missing key, an empty value and a missing file all set
    // v to empty without reporting an error.
    const std::vector<Case> cases = {
        {R"(<kivGetProfile Section="site" Key="TITLE" File="\data\site.ini" Result=v>)", "Guests"},
        {R"(<kivGetProfile section="Site" key="Title" file="\ro\site.ini" result=v size=5>)", "Read"},
        {R"(<kivGetProfile Section="Site" Key="Empty" File="\data\site.ini" Result=v>)", ""},
        {R"(<kivGetProfile Section="Site" Key="absent" File="\data\site.ini" Result=v>)", ""},
        {R"(<kivGetProfile Section="Site" Key="Title" File="\data\missing.ini" Result=v>)", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        // v is reset to "before" for each case, so an expected empty value proves that the tag
        // overwrote the variable.
        ASSERT_TRUE(set_variable(h.engine, "v", "before", 0));
        EXPECT_EQ(run(c.tag), BlockResult::Completed);
        EXPECT_EQ(h.var("v"), c.value);
    }
    EXPECT_EQ(h.reported_codes(), "");
}

TEST_F(ProfileTagsTest, PutProfileWritesAndDeletesKeys) {
    // The value refers to #x#, which is not defined yet, so the whole tag fails and the file is
    // left unchanged.
    EXPECT_EQ(run(R"(<kivPutProfile Section="Site" Key="Title" Value="New #x#" File="\data\site.ini" Password="wpw">)"),
              BlockResult::Failed);  // #x# is undefined
    ASSERT_TRUE(set_variable(h.engine, "x", "name", 0));
    EXPECT_EQ(run(R"(<kivPutProfile Section="Site" Key="Title" Value="New #x#" File="\data\site.ini" Password="wpw">)"),
              BlockResult::Completed);
    // An empty Value removes the key: the expected file below ends with "[Other]" and no "k=v".
    EXPECT_EQ(run(R"(<kivPutProfile Section="Other" Key="k" Value="" File="\data\site.ini" Password="wpw">)"),
              BlockResult::Completed);
    // The rewritten Title keeps its " = " spacing, and the other keys, the comment and the section
    // order stay as they were.
    EXPECT_EQ(file("data/site.ini"), "[Site]\nTitle = New name\nEmpty=\n; note\n[Other]\n");
}

TEST_F(ProfileTagsTest, RefusalsAndIncompleteTags) {
    // In order: empty Section, empty File, a read-only entry, a wrong write password, an unmapped
    // name, a Key without "=", and a tag with no closing ">".
    const char* failing[] = {
        R"(<kivGetProfile Section="" Key="k" File="\data\site.ini" Result=v>)",
        R"(<kivPutProfile Section="Site" Key="k" File="" Value="v">)",
        R"(<kivPutProfile Section="Site" Key="k" File="\ro\site.ini" Value="v">)",
        R"(<kivPutProfile Section="Site" Key="k" File="\data\site.ini" Value="v" Password="bad">)",
        R"(<kivGetProfile Section="Site" Key="k" File="\elsewhere\site.ini" Result=v>)",
        R"(<kivGetProfile Section="Site" Key "k" File="\data\site.ini" Result=v>)",
        R"(<kivGetProfile Section="Site" Key="k" File="\data\site.ini" Result=v)",
    };
    for (const char* tag : failing) {
        SCOPED_TRACE(tag);
        EXPECT_EQ(run(tag), BlockResult::Failed);
    }
    // Seven tags fail but only five codes appear: the two malformed tags fail without an error
    // page, and the first five report in the listed order.
    EXPECT_EQ(h.reported_codes(), "10910 10910 10530 10660 10510");
    EXPECT_EQ(file("ro/site.ini"), "[Site]\nTitle=Read only\n");
}

TEST_F(ProfileTagsTest, BinaryAndHugeProfilesAreReadSafely) {
    std::string binary;
    // 37 is odd, so the 4,096 bytes cycle through every byte value, NUL and newlines included; the
    // reader must still find [Site] after them.
    for (int i = 0; i < 4096; ++i) binary += static_cast<char>(i * 37 % 256);
    h.home.write("data/binary.ini", binary + "\n[Site]\nTitle=ok\n");
    // A 10 MiB value read with size=2000 must come back at exactly platform::kProfileValueMax
    // characters.
    h.home.write("data/huge.ini", "[Site]\nTitle=" + std::string(10u << 20, 'y') + "\n");
    EXPECT_EQ(run(R"(<kivGetProfile Section="Site" Key="Title" File="\data\binary.ini" Result=v>)"),
              BlockResult::Completed);
    EXPECT_EQ(h.var("v"), "ok");
    EXPECT_EQ(run(R"(<kivGetProfile Section="Site" Key="Title" File="\data\huge.ini" Result=v size=2000>)"),
              BlockResult::Completed);
    EXPECT_EQ(h.var("v"), std::string(platform::kProfileValueMax, 'y'));
}

TEST_F(ProfileTagsTest, ConfigurationFunctions) {
    // Shared appears in both [Main] and [SMTP], and OnlySmtp only in [SMTP], so the lookups below
    // show which section a key is taken from.
    h.home.write("kvrsvr.ini",
                 "[Admin]\nAdminPassword=adm\n[Main]\nShared=main\n[SMTP]\nShared=smtp\nOnlySmtp=mail\n"
                 "[KivRun]\nKivRunEnabled=0\n");
    const auto get = [this](const std::string& args) { return call(builtin::kiv_ini_get, "KivIniGet(" + args + ")"); };
    // A key is found in any section and in any case, [Main] is preferred over [SMTP] for Shared,
    // an unknown key gives "", and KvrServerOS answers kProductOs without reading the file.
    EXPECT_EQ(get("\"Shared\", \"adm\""), "main");
    EXPECT_EQ(get("\"onlysmtp\", \"adm\""), "mail");
    EXPECT_EQ(get("\"KivRunEnabled\", \"adm\""), "0");
    EXPECT_EQ(get("\"nowhere\", \"adm\""), "");
    EXPECT_EQ(get("\"KvrServerOS\", \"adm\""), std::string(kProductOs));
    // A wrong or missing password fails while a password is required.
    EXPECT_EQ(get("\"Shared\", \"wrong\""), "<failed>");
    EXPECT_EQ(get("\"Shared\""), "<failed>");
    mutable_config().admin_ini_password_required = 0;
    // With the requirement off, a wrong password is accepted, yet leaving the password argument
    // out still fails.
    EXPECT_EQ(get("\"Shared\", \"wrong\""), "main");
    EXPECT_EQ(get("\"Shared\""), "<failed>");
    h.engine.permit_file_read = false;
    // permit_file_read alone refuses the read, with 10520.
    EXPECT_EQ(get("\"Shared\", \"adm\""), "<failed>");
    mutable_config().admin_ini_password_required = 1;

    const auto put = [this](const std::string& args) { return call(builtin::kiv_ini_put, "KivIniPut(" + args + ")"); };
    EXPECT_EQ(put("\"Main\", \"Title\", \"Hello\", \"adm\""), "1");
    // An empty value removes Shared from [Main], which is why the later lookup of Shared finds the
    // [SMTP] value "smtp".
    EXPECT_EQ(put("\"Main\", \"Shared\", \"\", \"adm\""), "1");
    EXPECT_EQ(put("\"Main\", \"Title\", \"x\", \"bad\""), "<failed>");
    EXPECT_EQ(put("\"Main\", \"Title\", \"x\""), "<failed>");
    EXPECT_EQ(put("\"Main\", \"Title\""), "<failed>");
    EXPECT_EQ(put("\"Main\""), "<failed>");
    h.engine.permit_file_write = false;
    EXPECT_EQ(put("\"Main\", \"Title\", \"x\", \"adm\""), "<failed>");
    // The get refusals and the wrong put password report 10720, puts with too few arguments report
    // 10730, and the permit refusals report 10520 and 10530.
    EXPECT_EQ(h.reported_codes(), "10720 10720 10720 10520 10720 10730 10730 10730 10530");
    h.engine.permit_file_read = true;
    EXPECT_EQ(get("\"Title\", \"adm\""), "Hello");
    EXPECT_EQ(get("\"Shared\", \"adm\""), "smtp");
    // A successful refresh returns an empty value, not "<failed>".
    EXPECT_EQ(call(builtin::kiv_ini_refresh, "KivIniRefresh(\"adm\")"), "");
}

TEST_F(ProfileTagsTest, ConfigurationWritesNeverShowHalfAFile) {
    h.home.write("kvrsvr.ini", "[Admin]\nAdminPassword=adm\n[Main]\nSiteName=first\n");
    const std::string path = config_file_path();
    std::atomic<bool> done{false};
    std::atomic<int> bad_reads{0};
    // The reader rereads the file as fast as it can; any read that does not start with the Admin
    // section or lacks SiteName counts as bad.
    std::thread reader([&] {
        while (!done) {
            std::ifstream in(path);
            std::stringstream content;
            content << in.rdbuf();
            const std::string text = content.str();
            if (text.find("[Admin]\nAdminPassword=adm\n") != 0 || text.find("SiteName=") == std::string::npos)
                ++bad_reads;
        }
    });
    // Each value is more than 200 characters long, which gives the reader a chance to catch a file
    // that is only partly written during any of the 50 puts.
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(call(builtin::kiv_ini_put, "KivIniPut(\"Main\", \"SiteName\", \"site" + std::to_string(i) +
                                                 std::string(200, 'z') + "\", \"adm\")"),
                  "1");
    done = true;
    reader.join();
    // No bad read means every put replaced the file whole, as seen from another reader.
    EXPECT_EQ(bad_reads, 0);
}

}  // namespace
}  // namespace kivora
