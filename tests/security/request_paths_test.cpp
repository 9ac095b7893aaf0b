// Names that come from the request (the template name, names handed to the
// file-naming attributes of tags, upload file names) never reach a file
// outside the directory they are meant for.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/security/hostile_site.h"

namespace kivora::test {
namespace {

namespace fs = std::filesystem;

void expect_nothing_leaked(const HostileSite& site, const CgiResult& result) {
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.output.find(kSecretMark), std::string::npos) << result.output;
    EXPECT_TRUE(site.untouched());
}

// Ways to write "the file beside the directory", relative to a directory
// one level below the site's home, URL-encoded as a request sends them.
std::vector<std::string> climbing_names(const HostileSite& site, const std::string& file) {
    return {
        "%5Cdata%5C..%5C" + file,           // \data\..\file
        "/data/../" + file,
        "%5Cdata%5Csub%5C..%5C..%5C" + file,
        ".%5C..%5C" + file,                 // relative to the template
        "..%2F" + file,
        "/data/%2e%2e/" + file,
        site.path(file),                    // the physical path itself
        site.path("data/../" + file),
    };
}

TEST(RequestPaths, TemplateNamesStayInTheTemplateDirectory) {
    HostileSite site;
    site.write_page("page.kvt", "<p>a page</p>");
    ASSERT_NE(site.get("template=/page.kvt").output.find("<p>a page</p>"), std::string::npos);
    for (const bool with_template_paths : {true, false}) {
        site.configure("", with_template_paths);
        for (const char* file : {"secret.txt", "secret.kvt", "secret"}) {
            for (const std::string& name : climbing_names(site, file)) {
                // A site without template paths runs any template named by its
                // full path: that set-up trusts every .kvt file on the machine.
                const bool physical_kvt = name == site.path(file) && std::string(file) == "secret.kvt";
                if (!with_template_paths && physical_kvt) continue;
                SCOPED_TRACE(name + (with_template_paths ? " (mapped site)" : " (no template paths)"));
                expect_nothing_leaked(site, site.get("template=" + name));
                expect_nothing_leaked(site, site.get("script=" + name));
            }
        }
        // A plain file is copied only from a template directory, whatever its name.
        SCOPED_TRACE("plain files");
        expect_nothing_leaked(site, site.get("template=" + site.path("secret.txt")));
        expect_nothing_leaked(site, site.get("template=/etc/passwd"));
        EXPECT_EQ(site.get("template=/etc/passwd").output.find("root:"), std::string::npos);
    }
    site.configure("");
    EXPECT_EQ(site.get("template=/next.html").output, "<p>next page</p>\n");
}

TEST(RequestPaths, FileNamingAttributesStayInTheirMappedDirectories) {
    HostileSite site("[KivRun]\nKivRunEnabled=1\n");
    struct Tag {
        const char* what;
        const char* text;  // #url.n# is the name from the request
    };
    const std::vector<Tag> tags = {
        {"kivInclude", "<kivInclude template=\"#url.n#\">"},
        {"kivFileOpen", "<kivFileOpen name=\"#url.n#\" mode=\"append\" as=#h#>"},
        {"kivFileCopy from", "<kivFileCopy from=\"#url.n#\" to=\"\\data\\copy.txt\">"},
        {"kivFileCopy onto", "<kivFileCopy from=\"\\data\\note.txt\" to=\"#url.n#\">"},
        {"kivFileRename", "<kivFileRename from=\"\\data\\note.txt\" to=\"#url.n#\">"},
        {"kivFileDelete", "<kivFileDelete name=\"#url.n#\">"},
        {"kivGetProfile", "<kivGetProfile Section=\"s\" Key=\"k\" File=\"#url.n#\" Result=\"r\"><kivPrint>#r#</kivPrint>"},
        {"kivPutProfile", "<kivPutProfile Section=\"s\" Key=\"k\" Value=\"changed\" File=\"#url.n#\">"},
        {"kivEval", "<kivEval CodeFile=\"#url.n#\" Ret=\"r\"><kivPrint>#r#</kivPrint>"},
        {"kivCheck CodeFile", "<kivCheck CodeFile=\"#url.n#\" RetVar=\"r\">"},
        {"kivCheck RetFile", "<kivSet #c# = \"<kivIf\"><kivCheck CodeVar=\"#c#\" RetFile=\"#url.n#\">"},
        {"kivPrint File", "<kivPrint File=\"#url.n#\">row</kivPrint>"},
        {"kivPrintTable File", "<kivPrintTable File=\"#url.n#\"><kivPrintTableCol></kivPrintTable>"},
        {"kivMail Attach", "<kivMail To=\"a@example.org\" From=\"b@example.org\" Subject=\"s\" Attach=\"#url.n#\">"
                           "body</kivMail>"},
        {"kivRun output", "<kivRun Exe=\"echo overwritten > #url.n#\" Timeout=5>"},
    };
    for (const Tag& tag : tags) {
        site.write_page("tag.kvt", tag.text);
        for (const char* file : {"secret.txt", "secret.ini", "secret.kvt"}) {
            for (const std::string& name : climbing_names(site, file)) {
                SCOPED_TRACE(std::string(tag.what) + " with " + name);
                expect_nothing_leaked(site, site.get("template=/tag.kvt&n=" + name));
            }
        }
    }
    // No attachment outside \data was taken into a spooled message.
    for (const auto& entry : fs::directory_iterator(site.path("spool")))
        EXPECT_EQ(site.read("spool/" + entry.path().filename().string()).find(kSecretMark), std::string::npos);
}

TEST(RequestPaths, UploadsLandOnlyInTheTemporaryDirectory) {
    HostileSite site;
    site.write_page("up.kvt", "<kivPrint>#form.f#</kivPrint>");
    const std::vector<std::string> client_names = {
        "../../escaped.bin", "..\\..\\escaped.bin", site.path("escaped.bin"), "/tmp/escaped.bin",
        "escaped.kvt",       "",                    "....//escaped.bin",      "a/../../../escaped.bin",
    };
    for (const std::string& client_name : client_names) {
        SCOPED_TRACE(client_name);
        const std::string body = "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"" + client_name +
                                 "\"\r\nContent-Type: application/octet-stream\r\n\r\nuploaded bytes\r\n--B--\r\n";
        const CgiResult result = site.post("template=/up.kvt", "multipart/form-data; boundary=B", body);
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_TRUE(site.untouched());
        EXPECT_FALSE(fs::exists("/tmp/escaped.bin"));
        for (const auto& entry : fs::directory_iterator(site.path("uploads"))) {
            const std::string stored = entry.path().filename().string();
            if (stored != ".keep") {
                EXPECT_EQ(stored.rfind("kvr", 0), 0u) << stored;
            }
        }
    }
}

}  // namespace
}  // namespace kivora::test
