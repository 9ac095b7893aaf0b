/*
 * Tests how the server configuration is read from kvrsvr.ini: where the file is found, the
 * defaults, every key, the numbered lists and their gaps, path rewriting, number scanning, text
 * limits, the once-per-process load and how a reload merges data sources. The fixture points
 * KIVORA_HOME at a fresh temporary directory and restores the previous value afterwards. Each load
 * writes the file, clears the loaded flag, calls load_config(true) and reads config(). The
 * configuration and flag are process-wide, so TearDown resets both to keep one test's values out
 * of the next.
 */
#include "engine/core/config.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <limits>

#include "tests/support/temp_dir.h"

namespace kivora {
namespace {

// Each test loads its own kvrsvr.ini from a fresh KIVORA_HOME.
class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        // getenv returns null when the variable is unset; the optional then stays empty, so
        // TearDown unsets the variable rather than setting it to an empty string.
        const char* home = std::getenv("KIVORA_HOME");
        if (home != nullptr) saved_home_ = home;
        ::setenv("KIVORA_HOME", home_.str().c_str(), 1);
    }
    void TearDown() override {
        if (saved_home_) {
            ::setenv("KIVORA_HOME", saved_home_->c_str(), 1);
        } else {
            ::unsetenv("KIVORA_HOME");
        }
        // Resetting both the global configuration and the loaded flag is what lets the next test
        // load its own file; without the flag reset load_config would keep this test's values.
        mutable_config() = ServerConfig{};
        reset_config_loaded_flag();
    }

    // Writes kvrsvr.ini and loads it as a process start does.
    const ServerConfig& load(const std::string& ini) {
        home_.write("kvrsvr.ini", ini);
        // Without this reset load_config would return without reading the new file, as
        // LoadsOncePerProcess shows.
        reset_config_loaded_flag();
        // With true the data source list is rebuilt from the file; with false existing entries are
        // kept and merged (see ReloadKeepsDatasourcesUnlessReset).
        load_config(true);
        return config();
    }

    // Serves as KIVORA_HOME for the test, so kvrsvr.ini and kvr_msg.ini are written here.
    test::TempDir home_;
    // The KIVORA_HOME value before the test, or empty if it was unset.
    std::optional<std::string> saved_home_;
};

// A home with a trailing slash, "/opt/kv/", still gives a single separator, and an unset
// KIVORA_HOME falls back to /etc/kivora; TearDown restores the variable changed here.
TEST_F(ConfigTest, FilesLiveInKivoraHomeOrEtc) {
    EXPECT_EQ(config_file_path(), home_ / "kvrsvr.ini");
    EXPECT_EQ(catalogue_file_path(), home_ / "kvr_msg.ini");
    ::setenv("KIVORA_HOME", "/opt/kv/", 1);
    EXPECT_EQ(config_file_path(), "/opt/kv/kvrsvr.ini");
    ::unsetenv("KIVORA_HOME");
    EXPECT_EQ(config_file_path(), "/etc/kivora/kvrsvr.ini");
    EXPECT_EQ(catalogue_file_path(), "/etc/kivora/kvr_msg.ini");
}

TEST_F(ConfigTest, DefaultsWithoutFile) {
    // Loading opens the default log, which would empty an installed one.
    if (::access("/var/log/kivora", F_OK) == 0) GTEST_SKIP() << "/var/log/kivora exists";
    // SetUp wrote no kvrsvr.ini into home_, so this load sees only defaults.
    reset_config_loaded_flag();
    load_config(true);
    const ServerConfig& c = config();
    EXPECT_EQ(c.socket_timeout, 20);
    EXPECT_EQ(c.admin_email, "");
    EXPECT_EQ(c.admin_ini_password_required, 1);
    EXPECT_EQ(c.tmp_extension, "kvt");
    EXPECT_TRUE(c.tmp_logical_paths.empty());
    EXPECT_TRUE(c.tmp_physical_paths.empty());
    EXPECT_TRUE(c.untrusted_scripts.empty());
    EXPECT_EQ(c.kivrun_enabled, 0);
    EXPECT_EQ(c.kivrun_password, "");
    EXPECT_EQ(c.mail_log_path, "");
    EXPECT_EQ(c.mail_spool_path, "");
    EXPECT_EQ(c.mail_error_path, "");
    EXPECT_EQ(c.nbr_retrial, 1);
    EXPECT_TRUE(c.file_entries.empty());
    EXPECT_TRUE(c.datasources.empty());
    EXPECT_EQ(c.log_level, 0);
    EXPECT_EQ(c.log_file_path, "/var/log/kivora");
    EXPECT_EQ(c.echo_cgi + c.echo_form + c.echo_sql + c.echo_time + c.echo_time_sql, 0);
    EXPECT_EQ(c.log_append, 0);
    EXPECT_EQ(c.log_send_email, 0);
    in_addr parsed{};
    // Only checks that server_address() is dotted IPv4 text that inet_pton accepts, not which
    // address it is.
    EXPECT_EQ(::inet_pton(AF_INET, server_address().c_str(), &parsed), 1) << server_address();
}

// Sets a non-default value for every key so that each field is shown to come from the file.
TEST_F(ConfigTest, ReadsEveryKey) {
    const ServerConfig& c = load(
        "[Admin]\nSocketTimeout=5\nAdminEmail=admin@example.org\nAdminIniPasswordRequired=0\n"
        "[Template]\nTmpExtension=htm\nTmpLogicalPath1=\\app\nTmpPhysicalPath1=/srv/app\n"
        "UntrustedScript1=\\app\\guest.kvt\nUntrustedScriptAllowOnly1=5\n"
        "[KivRun]\nKivRunEnabled=1\nKivRunPassword=secret\n"
        "[SMTP]\nMailLogPath=/var/mail/log\nMailSpoolPath=/var/mail/spool\n"
        "MailErrorPath=/var/mail/err\nNbrRetrial=3\n"
        "[File IO]\nFileIOLogicalPath1=\\temp\nFileIOPhysicalPath1=/tmp\nFileRead1=1\nFileWrite1=1\n"
        "FileReadPassword1=r\nFileWritePassword1=w\n"
        "[ODBC]\nSQLDataSource1=shop\nSQLUserID1=web\nSQLPassword1=pw\nSQLConnectionTime1=30\n"
        "SQL_Select1=1\nSQL_Insert1=0\nSQL_Update1=0\nSQL_Delete1=0\nSQL_SP1=0\n"
        "[Log]\nLogLevel=2\nLogFilePath=" +
        home_.str() +
        "\nEchoCGI=1\nEchoForm=1\nEchoSQL=1\nEchoTime=1\nEchoTimeSQL=1\nLogAppend=1\nLogSendEmail=1\n");
    EXPECT_EQ(c.socket_timeout, 5);
    EXPECT_EQ(c.admin_email, "admin@example.org");
    EXPECT_EQ(c.admin_ini_password_required, 0);
    EXPECT_EQ(c.tmp_extension, "htm");
    // Logical template paths keep their backslash form.
    EXPECT_EQ(c.tmp_logical_paths, std::vector<std::string>{"\\app"});
    EXPECT_EQ(c.tmp_physical_paths, std::vector<std::string>{"/srv/app"});
    ASSERT_EQ(c.untrusted_scripts.size(), 1u);
    EXPECT_EQ(c.untrusted_scripts[0].path, "\\app\\guest.kvt");
    // An UntrustedScriptAllowOnly value of 5 is expected to give exactly these two permission
    // flags.
    EXPECT_EQ(c.untrusted_scripts[0].allow_mask, kAllowFileRead | kAllowDatabase);
    EXPECT_EQ(c.kivrun_enabled, 1);
    EXPECT_EQ(c.kivrun_password, "secret");
    EXPECT_EQ(c.mail_log_path, "/var/mail/log");
    EXPECT_EQ(c.mail_spool_path, "/var/mail/spool");
    EXPECT_EQ(c.mail_error_path, "/var/mail/err");
    EXPECT_EQ(c.nbr_retrial, 3);
    ASSERT_EQ(c.file_entries.size(), 1u);
    const FileAccessEntry& f = c.file_entries[0];
    EXPECT_EQ(f.logical_path, "\\temp");
    EXPECT_EQ(f.physical_path, "/tmp");
    EXPECT_EQ(f.read_allowed, 1);
    EXPECT_EQ(f.write_allowed, 1);
    EXPECT_EQ(f.read_password, "r");
    EXPECT_EQ(f.write_password, "w");
    ASSERT_EQ(c.datasources.size(), 1u);
    const DatasourceEntry& d = c.datasources[0];
    EXPECT_EQ(d.name, "shop");
    EXPECT_EQ(d.user, "web");
    EXPECT_EQ(d.password, "pw");
    EXPECT_EQ(d.connection_time, 30);
    EXPECT_EQ(d.allow_select, 1);
    EXPECT_EQ(d.allow_insert + d.allow_update + d.allow_delete + d.allow_procedure, 0);
    EXPECT_EQ(c.log_level, 2);
    // LogFilePath points into home_, so the log file that loading opens lands in the temporary
    // directory rather than /var/log/kivora.
    EXPECT_EQ(c.log_file_path, home_.str());
    EXPECT_EQ(c.echo_cgi + c.echo_form + c.echo_sql + c.echo_time + c.echo_time_sql, 5);
    EXPECT_EQ(c.log_append, 1);
    EXPECT_EQ(c.log_send_email, 1);
}

// ---------------------------------------------------------------------------
// Edge cases, one file each

struct LoadCase {
    // Shown by SCOPED_TRACE when a check fails.
    const char* name;
    const char* ini;
    // Run on the configuration that load() returns for ini.
    std::function<void(const ServerConfig&)> check;
};

// Every case is loaded in one test without TearDown in between; the last case expecting
// TmpExtension "kvt" after "long texts are cut" set it shows that load_config(true) starts from
// defaults each time.
const LoadCase kLoadCases[] = {
    {"datasource list ends at the first gap",
     "[ODBC]\nSQLDataSource1=a\nSQLDataSource2=b\nSQLDataSource4=d\n",
     [](const ServerConfig& c) {
         // Entries 1 and 2 are read; 3 is missing, so SQLDataSource4 is never looked at.
         ASSERT_EQ(c.datasources.size(), 2u);
         EXPECT_EQ(c.datasources[1].name, "b");
     }},
    {"datasource defaults", "[ODBC]\nSQLDataSource1=a\n",
     [](const ServerConfig& c) {
         ASSERT_EQ(c.datasources.size(), 1u);
         const DatasourceEntry& d = c.datasources[0];
         EXPECT_EQ(d.user, "");
         EXPECT_EQ(d.password, std::nullopt);
         // With only a name, the connection time defaults to 100 and all five statement
         // permissions are on.
         EXPECT_EQ(d.connection_time, 100);
         EXPECT_EQ(d.allow_select + d.allow_insert + d.allow_update + d.allow_delete + d.allow_procedure, 5);
     }},
    {"same datasource twice merges with the later flags",
     "[ODBC]\nSQLDataSource1=Shop\nSQLUserID1=web\nSQL_Delete1=1\nSQL_Insert1=1\n"
     "SQLDataSource2=SHOP\nSQL_Delete2=0\nSQLDataSource3=other\n",
     [](const ServerConfig& c) {
         // Names compare without case: SHOP merges into entry 0, which keeps the first spelling
         // "Shop" and user "web", takes SQL_Delete2=0 and keeps SQL_Insert1=1; "other" then
         // becomes index 1, leaving no hole.
         ASSERT_EQ(c.datasources.size(), 2u);
         EXPECT_EQ(c.datasources[0].name, "Shop");
         EXPECT_EQ(c.datasources[0].allow_delete, 0);
         EXPECT_EQ(c.datasources[0].allow_insert, 1);
         EXPECT_EQ(c.datasources[0].user, "web");
         EXPECT_EQ(c.datasources[1].name, "other");
     }},
    {"datasource number that is no number keeps the default",
     "[ODBC]\nSQLDataSource1=a\nSQL_Select1=no\nSQLConnectionTime1=x5\n",
     [](const ServerConfig& c) {
         ASSERT_EQ(c.datasources.size(), 1u);
         // "no" and "x5" hold no leading number, so the defaults 1 and 100 remain.
         EXPECT_EQ(c.datasources[0].allow_select, 1);
         EXPECT_EQ(c.datasources[0].connection_time, 100);
     }},
    {"incomplete file round is kept and ends the list",
     "[File IO]\n"
     "FileIOLogicalPath1=\\a\nFileIOPhysicalPath1=/a\nFileRead1=0\nFileWrite1=1\n"
     "FileIOLogicalPath2=\\b\nFileIOPhysicalPath2=/b\nFileRead2=1\nFileWrite2=0\n"
     "FileIOLogicalPath3=\\c\nFileIOPhysicalPath3=/c\nFileWrite3=1\nFileReadPassword3=x\n"
     "FileIOLogicalPath4=\\d\nFileIOPhysicalPath4=/d\nFileRead4=1\nFileWrite4=1\n",
     [](const ServerConfig& c) {
         // Round 3 lacks FileRead3; it is kept with defaults (read 1, write 0, no read password)
         // although FileWrite3 and FileReadPassword3 are given, and round 4 is never read.
         ASSERT_EQ(c.file_entries.size(), 3u);
         EXPECT_EQ(c.file_entries[0].read_allowed, 0);
         EXPECT_EQ(c.file_entries[0].write_allowed, 1);
         const FileAccessEntry& last = c.file_entries[2];
         EXPECT_EQ(last.logical_path, "\\c");
         EXPECT_EQ(last.physical_path, "/c");
         EXPECT_EQ(last.read_allowed, 1);
         EXPECT_EQ(last.write_allowed, 0);
         EXPECT_EQ(last.read_password, std::nullopt);
     }},
    {"file round without physical path", "[File IO]\nFileIOLogicalPath1=\\a\nFileRead1=1\nFileWrite1=1\n",
     [](const ServerConfig& c) {
         ASSERT_EQ(c.file_entries.size(), 1u);
         // A missing physical path leaves it empty and write_allowed at its default 0 despite
         // FileWrite1=1.
         EXPECT_EQ(c.file_entries[0].physical_path, "");
         EXPECT_EQ(c.file_entries[0].write_allowed, 0);
     }},
    {"file flags that are no number keep their defaults",
     "[File IO]\nFileIOLogicalPath1=\\a\nFileIOPhysicalPath1=/a\nFileRead1=no\nFileWrite1=yes\n"
     "FileIOLogicalPath2=\\b\nFileIOPhysicalPath2=/b\nFileRead2=0\nFileWrite2=1\n",
     [](const ServerConfig& c) {
         ASSERT_EQ(c.file_entries.size(), 2u);
         // Non-numeric flags keep read 1 and write 0, and unlike a missing key they do not end the
         // list: round 2 is still read.
         EXPECT_EQ(c.file_entries[0].read_allowed, 1);
         EXPECT_EQ(c.file_entries[0].write_allowed, 0);
     }},
    {"template pair without physical path ends both lists",
     "[Template]\nTmpLogicalPath1=\\a\nTmpPhysicalPath1=/a\nTmpLogicalPath2=\\b\n"
     "TmpLogicalPath3=\\c\nTmpPhysicalPath3=/c\n",
     [](const ServerConfig& c) {
         // Pair 2 has no physical path, so both lists stop after pair 1 and pair 3 is ignored.
         EXPECT_EQ(c.tmp_logical_paths, std::vector<std::string>{"\\a"});
         EXPECT_EQ(c.tmp_physical_paths, std::vector<std::string>{"/a"});
     }},
    {"untrusted script without mask may do nothing",
     "[Template]\nUntrustedScript1=/app/guest.kvt\nUntrustedScript2=\\b\nUntrustedScriptAllowOnly2=x\n"
     "UntrustedScript4=\\d\n",
     [](const ServerConfig& c) {
         ASSERT_EQ(c.untrusted_scripts.size(), 2u);
         // Forward slashes in a script path become backslashes; a missing mask and the non-numeric
         // "x" both give 0, and script 4 is dropped after the gap at 3.
         EXPECT_EQ(c.untrusted_scripts[0].path, "\\app\\guest.kvt");
         EXPECT_EQ(c.untrusted_scripts[0].allow_mask, 0);
         EXPECT_EQ(c.untrusted_scripts[1].allow_mask, 0);
     }},
    {"physical paths become native without trailing separator",
     "[SMTP]\nMailSpoolPath=d:/mail/spool/\nMailLogPath=\\var\\mail\\log\\\nMailErrorPath=/var/err//\n"
     "[Template]\nTmpLogicalPath1=/app/\nTmpPhysicalPath1=\\srv\\app\\\n"
     "[File IO]\nFileIOLogicalPath1=/Temp/\nFileIOPhysicalPath1=/\nFileRead1=1\nFileWrite1=1\n",
     [](const ServerConfig& c) {
         // Physical paths turn backslashes into '/' and lose one trailing separator, so
         // "d:/mail/spool/" gives "d:/mail/spool" and a bare "/" becomes empty; logical paths turn
         // '/' into backslashes and also lose the trailing one.
         EXPECT_EQ(c.mail_spool_path, "d:/mail/spool");
         EXPECT_EQ(c.mail_log_path, "/var/mail/log");
         EXPECT_EQ(c.mail_error_path, "/var/err/");  // one separator only
         EXPECT_EQ(c.tmp_logical_paths, std::vector<std::string>{"\\app"});
         EXPECT_EQ(c.tmp_physical_paths, std::vector<std::string>{"/srv/app"});
         ASSERT_EQ(c.file_entries.size(), 1u);
         EXPECT_EQ(c.file_entries[0].logical_path, "\\Temp");
         EXPECT_EQ(c.file_entries[0].physical_path, "");
     }},
    {"log file path is taken as it stands", "[Log]\nLogFilePath=/no/such\\dir/\n",
     [](const ServerConfig& c) { EXPECT_EQ(c.log_file_path, "/no/such\\dir/"); }},
    {"numbers are scanned like %d",
     "[Log]\nLogLevel=abc\nEchoSQL= 3 rows\n[SMTP]\nNbrRetrial=-2x\n[Admin]\nSocketTimeout=99999999999\n",
     [](const ServerConfig& c) {
         // "abc" leaves the default 0, " 3 rows" skips the space and stops at the letter, "-2x"
         // gives -2, and 99999999999 is clamped to the int32 maximum.
         EXPECT_EQ(c.log_level, 0);
         EXPECT_EQ(c.echo_sql, 3);
         EXPECT_EQ(c.nbr_retrial, -2);
         EXPECT_EQ(c.socket_timeout, std::numeric_limits<std::int32_t>::max());
     }},
    {"long texts are cut", "[Template]\nTmpExtension=abcdefghijklmnop\n",
     [](const ServerConfig& c) { EXPECT_EQ(c.tmp_extension, "abcdefghijk"); }},
    {"empty values are absent", "[Template]\nTmpExtension=\n[ODBC]\nSQLDataSource1=\nSQLDataSource2=b\n",
     [](const ServerConfig& c) {
         // An empty value counts as missing: the extension stays "kvt" and an empty SQLDataSource1
         // ends the list before "b".
         EXPECT_EQ(c.tmp_extension, "kvt");
         EXPECT_TRUE(c.datasources.empty());
     }},
};

TEST_F(ConfigTest, EdgeCases) {
    for (const LoadCase& c : kLoadCases) {
        // Names the failing case, since all cases share this one test.
        SCOPED_TRACE(c.name);
        c.check(load(c.ini));
    }
}

// A 301-character path keeps its first 259 characters.
TEST_F(ConfigTest, LogFilePathIsCutAt259Characters) {
    const std::string long_path = "/" + std::string(300, 'd');
    EXPECT_EQ(load("[Log]\nLogFilePath=" + long_path + "\n").log_file_path, long_path.substr(0, 259));
}

TEST_F(ConfigTest, LoadsOncePerProcess) {
    load("[SMTP]\nNbrRetrial=2\n");
    // The loaded flag is still set from load(), so this file is not read until the flag is
    // cleared.
    home_.write("kvrsvr.ini", "[SMTP]\nNbrRetrial=7\n");
    load_config(true);
    EXPECT_EQ(config().nbr_retrial, 2);
    reset_config_loaded_flag();
    load_config(true);
    EXPECT_EQ(config().nbr_retrial, 7);
}

TEST_F(ConfigTest, ReloadKeepsDatasourcesUnlessReset) {
    load("[ODBC]\nSQLDataSource1=a\nSQL_Select1=0\nSQLDataSource2=b\n");
    // "B" matches "b" without case, so it merges into entry 1; "c" is appended and "a" keeps
    // SQL_Select1=0 from the first file although the new file no longer names it.
    home_.write("kvrsvr.ini", "[ODBC]\nSQLDataSource1=B\nSQL_Insert1=0\nSQLDataSource2=c\n");
    reset_config_loaded_flag();
    load_config(false);
    const auto& kept = config().datasources;
    ASSERT_EQ(kept.size(), 3u);  // indexes of a and b stay valid
    EXPECT_EQ(kept[0].allow_select, 0);
    EXPECT_EQ(kept[1].name, "b");
    EXPECT_EQ(kept[1].allow_insert, 0);
    EXPECT_EQ(kept[2].name, "c");

    reset_config_loaded_flag();
    // A load with true drops the kept entries and builds the list from the current file alone,
    // giving 2.
    load_config(true);
    EXPECT_EQ(config().datasources.size(), 2u);
}

TEST_F(ConfigTest, LoadingOpensTheLogAndSaysSo) {
    // The old content must vanish: loading opens kivora.log in LogFilePath without LogAppend,
    // which empties it before the level 1 message is written.
    home_.write("kivora.log", "previous request\n");
    load("[Log]\nLogLevel=1\nLogFilePath=" + home_.str() + "\n");
    EXPECT_EQ(home_.read("kivora.log"), "Finish reading kvrsvr.ini\n");
}

struct ScanCase {
    const char* text;
    // Empty when the text holds no number to scan.
    std::optional<std::int32_t> expected;
};

// Leading blanks are skipped, one sign is allowed, digits are read until the first non-digit,
// results are clamped to the int32 range, and no digit right after the optional sign gives no
// value.
TEST(ScanConfigInt, ReadsLeadingDecimalInteger) {
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    const ScanCase cases[] = {
        {"12", 12},
        {"  \t7x", 7},
        {"-3", -3},
        {"+4", 4},
        {"007", 7},
        {"2147483647", kMax},
        {"2147483648", kMax},
        {"-2147483648", kMin},
        {"-99999999999999999999999999", kMin},
        {"99999999999999999999999999", kMax},
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"-", std::nullopt},
        {"- 1", std::nullopt},
        {"x1", std::nullopt},
    };
    for (const ScanCase& c : cases) {
        EXPECT_EQ(scan_config_int(c.text), c.expected) << '"' << c.text << '"';
    }
}

}  // namespace
}  // namespace kivora
