// System access end to end: kvrcgi runs templates that start programs with
// kivRun, talk to a loopback echo server with the socket tags and read and
// write profile files through a File IO entry.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <vector>
#include <string>
#include <thread>

#include "tests/support/run_cgi.h"
#include "tests/support/temp_dir.h"

namespace kivora::test {
namespace {

const std::string kHtml = "Content-type: text/html\n\n";
// The one-character frame entries make every error render as "[(Error Code = N: text)|]".
// #EXEFile# in 10210 is replaced by the program name, as "cannot start no-such-program-kvr" shows.
const std::string kCatalogue =
    "[ErrorMsg]\n00000header=[\n00000c=(\n00000e=)\n00000t=|\n00000footer=]\n"
    "10210c=cannot start #EXEFile#\n10720c=admin password\n10610c=run disabled\n10620c=run password\n10910c=incomplete\n"
    "12080c=run failed\n";

// Echoes one connection on a free loopback port until the peer closes.
class EchoServer {
public:
    // The address is value-initialised, so the port is zero and the kernel picks a free one.
    // getsockname then reads that port back, which means port() is valid as soon as construction
    // returns. The serving thread starts last, after port_ is set.
    EchoServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(listener_, 4);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // shutdown on the listener wakes an accept that never received a connection, so join cannot
    // hang. The listener is closed only after join, so the thread never uses a closed descriptor.
    ~EchoServer() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }

private:
    // Accepts exactly one connection. The 5-second receive limit bounds the wait on a peer that
    // neither sends nor closes. The loop echoes each chunk until recv returns 0 (peer closed),
    // fails or times out, or until a send comes up short. MSG_NOSIGNAL turns a vanished peer into
    // an error instead of SIGPIPE.
    void serve() {
        const int peer = ::accept(listener_, nullptr, nullptr);
        if (peer < 0) return;
        timeval limit{5, 0};
        ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char buffer[4096];
        for (ssize_t got; (got = ::recv(peer, buffer, sizeof buffer, 0)) > 0;)
            if (::send(peer, buffer, static_cast<std::size_t>(got), MSG_NOSIGNAL) != got) break;
        ::close(peer);
    }

    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// There is no SetUp: each test calls write_config first. A test may call it again to switch kivRun
// off partway, as RunFailuresGiveTheirPages does; this rewrites both kvrsvr.ini and kvr_msg.ini.
class SystemTagsTest : public ::testing::Test {
protected:
    // The admin password is "adm", which the configuration-function test relies on.
    // SocketTimeout=2 is the value KivIniGet later reads back. File IO maps the logical path \data
    // to home/data with both read and write allowed.
    void write_config(bool run_enabled) {
        home.write("log/.keep", "");
        home.write("kvrsvr.ini", "[Admin]\nAdminPassword=adm\nSocketTimeout=2\n[Log]\nLogLevel=1\nLogAppend=1\n"
                                 "LogFilePath=" + home / "log" + "\n[KivRun]\nKivRunEnabled=" +
                                     (run_enabled ? "1" : "0") + "\n[File IO]\nFileIOLogicalPath1=\\data\n"
                                     "FileIOPhysicalPath1=" + home / "data" + "\nFileRead1=1\nFileWrite1=1\n");
        home.write("kvr_msg.ini", kCatalogue);
    }

    // Every call overwrites the same site/page.kvt, so each run sees only the content given.
    CgiResult run_page(const std::string& content) {
        const std::string path = home.write("site/page.kvt", content);
        return run_kvrcgi({{"KIVORA_HOME", home.str()},
                           {"REQUEST_METHOD", "GET"},
                           {"QUERY_STRING", "template=" + path},
                           {"GATEWAY_INTERFACE", "CGI/1.1"}});
    }

    TempDir home;
};

// The doubled quotes in InPara make "%s-%s" a single argument, so printf prints "a-b". echo's
// trailing line feed is kept in #out#. The log records the full command line between its Begin and
// End run lines.
TEST_F(SystemTagsTest, RunCapturesOutputAndLogs) {
    write_config(true);
    const CgiResult result = run_page(
        "<kivRun Exe=\"/bin/echo\" InPara=\"hello from kivRun\" OutVar=out>"
        "<kivRun Exe=\"printf\" InPara=\"\"\"%s-%s\"\" a b\" OutVar=fmt>"
        "<kivPrint>[#out#][#fmt#]</kivPrint>");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.output, kHtml + "[hello from kivRun\n][a-b]");
    const std::string log = home.read("log/kivora.log");
    EXPECT_NE(log.find("Begin run: /bin/echo hello from kivRun\n"), std::string::npos);
    EXPECT_NE(log.find("End run\n"), std::string::npos);
}

// A missing program gives an error section with its name, and text after the tag still runs. A
// timeout of 1 second must cut "sleep 3" short, under 2.5 s in total, and the page continues with
// "done".
TEST_F(SystemTagsTest, RunFailuresGiveTheirPages) {
    write_config(true);
    CgiResult result = run_page("<kivRun Exe=\"no-such-program-kvr\">after");
    EXPECT_EQ(result.output, kHtml + "[(Error Code = 10210: cannot start no-such-program-kvr)|]after");
    EXPECT_NE(home.read("log/kivora.log").find("Error: CreateProcess: 2\n"), std::string::npos);

    const auto start = std::chrono::steady_clock::now();
    result = run_page("<kivRun Exe=\"sleep 3\" Timeout=1>done");
    EXPECT_EQ(result.output, kHtml + "done");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
    EXPECT_NE(home.read("log/kivora.log").find("Warning: Timeout for KivRUN\n"), std::string::npos);

    // With kivRun disabled, only the start of the output is checked, through rfind at position 0,
    // so whatever follows the error section does not matter.
    write_config(false);
    result = run_page("<kivRun Exe=\"/bin/echo\">");
    EXPECT_EQ(result.output.rfind(kHtml + "[(Error Code = 10610: run disabled)|]", 0), 0u);
    EXPECT_NE(home.read("log/kivora.log").find("Error: KivRun is disabled\n"), std::string::npos);
}

TEST_F(SystemTagsTest, SocketConversationWithAnEchoServer) {
    write_config(false);
    // The echo server is created before the page runs, so its port is known when the template text
    // is built.
    EchoServer server;
    const CgiResult result = run_page(
        "<kivSocketOpen DomainName=\"localhost\" PortNumber=\"" + std::to_string(server.port()) +
        "\" Handle=\"h\" RetVar=\"ok\">"
        "<kivSocketSendText Handle=\"#h#\" Text=\"ping\" RetVar=\"sent\">"
        "<kivSocketRcvText Handle=\"#h#\" Text=\"reply\" RetVar=\"got\">"
        "<kivSocketClose Handle=\"#h#\" RetVar=\"closed\">"
        "<kivPrint>#ok##sent##got##closed#:#reply#</kivPrint>");
    // Each RetVar prints 1 and the reply variable holds the echoed "ping", so the expected output
    // is "1111:ping".
    EXPECT_EQ(result.output, kHtml + "1111:ping");
}

// The lookup with section "site" and key "title" still finds the value written under Site/Title,
// so section and key matching ignores case. A missing key gives an empty value and a logged
// warning. The file keeps its layout with only the value changed.
TEST_F(SystemTagsTest, ProfileRoundTrip) {
    write_config(false);
    home.write("data/site.ini", "[Site]\nTitle=Old\n");
    const CgiResult result = run_page(
        "<kivPutProfile Section=\"Site\" Key=\"Title\" Value=\"New\" File=\"\\data\\site.ini\">"
        "<kivGetProfile Section=\"site\" Key=\"title\" File=\"\\data\\site.ini\" Result=\"t\">"
        "<kivGetProfile Section=\"Site\" Key=\"none\" File=\"\\data\\site.ini\" Result=\"n\">"
        "<kivPrint>[#t#][#n#]</kivPrint>");
    EXPECT_EQ(result.output, kHtml + "[New][]");
    EXPECT_EQ(home.read("data/site.ini"), "[Site]\nTitle=New\n");
    EXPECT_NE(home.read("log/kivora.log").find("Warning: value not found for none in section Site\n"),
              std::string::npos);
}

// KivIniPut writes the new key into kvrsvr.ini itself. The value "My > site" survives as written,
// and the KivIniGet calls read it back by key alone. The second request, with a wrong password,
// must begin with the 10720 error section.
TEST_F(SystemTagsTest, ConfigurationFunctionsNeedTheAdminPassword) {
    write_config(false);
    CgiResult result = run_page(
        "<kivSet #r# = \"#KivIniPut(\"Main\", \"SiteTitle\", \"My > site\", \"adm\")#\">"
        "<kivPrint>[#r#][#KivIniGet(\"sitetitle\", \"adm\")#][#KivIniGet(\"SocketTimeout\", \"adm\")#]"
        "[#KivIniRefresh(\"adm\")#][#KivGetConnection#]</kivPrint>");
    EXPECT_EQ(result.output, kHtml + "[1][My > site][2][][0]");
    EXPECT_NE(home.read("kvrsvr.ini").find("[Main]\nSiteTitle=My > site\n"), std::string::npos);

    result = run_page("<kivPrint>[#KivIniGet(\"SiteTitle\", \"guess\")#]</kivPrint>");
    EXPECT_EQ(result.output.rfind(kHtml + "[(Error Code = 10720: admin password)|]", 0), 0u);
    EXPECT_NE(home.read("log/kivora.log").find("Error: Wrong Admin Password, KivIniGet failed\n"),
              std::string::npos);
}

// The demo's run and admin pages under the demo's own configurations.
class DemoPagesTest : public ::testing::Test {
protected:
    // Fills configuration templates of examples/config as the demo script
    // does, one after the other.
    void install_config(const std::vector<std::string>& names, const std::string& extra_admin = "") {
        // Concatenates the named files in order, so later files add their sections after the
        // earlier ones.
        std::stringstream text;
        for (const std::string& name : names) {
            std::ifstream in(std::string(KIVORA_SOURCE_DIR) + "/examples/config/" + name);
            text << in.rdbuf();
        }
        std::string ini = text.str();
        // Replaces @ROOT@ with the source tree and @RUN@ with this home. Searching resumes after
        // the inserted text, so a replacement is never scanned again.
        for (const auto& [from, to] : {std::pair<std::string, std::string>{"@ROOT@", KIVORA_SOURCE_DIR},
                                       std::pair<std::string, std::string>{"@RUN@", home.str()}})
            for (std::size_t at = ini.find(from); at != std::string::npos; at = ini.find(from, at + to.size()))
                ini.replace(at, from.size(), to);
        // The offset 8 is the length of "[Admin]\n", so extra_admin lands as the first lines of
        // that section. Without such a header, extra_admin is dropped.
        const std::size_t admin = ini.find("[Admin]\n");
        if (admin != std::string::npos) ini.insert(admin + 8, extra_admin);
        home.write("kvrsvr.ini", ini);
        home.write("kvr_msg.ini", kCatalogue + "10720c=admin password\n");
        home.write("log/.keep", "");
    }

    // CONTENT_LENGTH is taken from the body, which is handed to run_kvrcgi with the environment,
    // so POST forms are read from it.
    CgiResult request(const std::string& method, const std::string& query, const std::string& body = "") {
        return run_kvrcgi({{"KIVORA_HOME", home.str()},
                           {"REQUEST_METHOD", method},
                           {"QUERY_STRING", query},
                           {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
                           {"CONTENT_LENGTH", std::to_string(body.size())},
                           {"GATEWAY_INTERFACE", "CGI/1.1"}},
                          body);
    }

    TempDir home;
};

// The base configuration alone refuses run.kvt with 10610. With the run configuration appended,
// the page shows the "> path" text escaped, and no file appears at that path.
TEST_F(DemoPagesTest, RunPageNeedsTheSecondConfiguration) {
    install_config({"kvrsvr.ini.in"});
    CgiResult result = request("GET", "template=run.kvt");
    EXPECT_NE(result.output.find("Error Code = 10610: run disabled"), std::string::npos);

    install_config({"kvrsvr.ini.in", "kvrsvr-run.ini.in"});
    result = request("GET", "template=run.kvt&say=a+%3E+" + home / "evil.txt");
    EXPECT_NE(result.output.find("<pre>a &gt; " + home / "evil.txt" + "\n</pre>"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(home / "evil.txt"));
}

TEST_F(DemoPagesTest, AdminPageChangesTheSiteTitleWithThePassword) {
    install_config({"kvrsvr.ini.in"}, "AdminPassword=letmein\n");
    CgiResult result = request("POST", "template=admin.kvt", "title=New+title&password=letmein");
    EXPECT_NE(result.output.find("The title now reads: <b>New title</b>"), std::string::npos);
    EXPECT_NE(home.read("kvrsvr.ini").find("SiteTitle=New title\n"), std::string::npos);

    // A wrong password must leave kvrsvr.ini without the new title.
    result = request("POST", "template=admin.kvt", "title=Other&password=guess");
    EXPECT_NE(result.output.find("Error Code = 10720: admin password"), std::string::npos);
    EXPECT_EQ(home.read("kvrsvr.ini").find("Other"), std::string::npos);
}

}  // namespace
}  // namespace kivora::test
