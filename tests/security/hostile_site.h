#pragma once
// A small site for hostile requests, laid out so that anything that escapes
// shows:
//   site/     templates, mapped as "\" (the only template directory)
//   data/     File IO "\data", read and write
//   uploads/  File IO "\temp", where uploads land
//   spool/    the mail spool
//   secret.txt, secret.ini, secret.kvt   beside them: no request may read,
//             run, change or replace these, nor add a file next to them.
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "tests/support/run_cgi.h"
#include "tests/support/temp_dir.h"

namespace kivora::test {

inline constexpr const char* kSecretMark = "TOP SECRET";

class HostileSite {
public:
    explicit HostileSite(const std::string& extra_config = "") {
        home_.write("log/.keep", "");
        home_.write("data/note.txt", "a note\n");
        home_.write("uploads/.keep", "");
        home_.write("spool/.keep", "");
        home_.write("site/next.html", "<p>next page</p>\n");
        home_.write("secret.txt", std::string(kSecretMark) + " text\n");
        home_.write("secret.ini", std::string("[s]\nk=") + kSecretMark + " ini\n");
        home_.write("secret.kvt", std::string("<p>") + kSecretMark + " template</p>\n");
        configure(extra_config);
        home_.write("kvr_msg.ini", "[ErrorMsg]\n");
        before_ = snapshot();
    }

    void configure(const std::string& extra_config, bool with_template_paths = true) {
        std::string ini;
        if (with_template_paths)
            ini += "[Template]\nTmpLogicalPath1=\\\nTmpPhysicalPath1=" + home_ / "site" + "\nTmpExtension=kvt\n";
        ini += "[Log]\nLogLevel=3\nLogFilePath=" + home_ / "log" + "\n";
        ini += "[SMTP]\nMailSpoolPath=" + home_ / "spool" + "\nSMTP_Server=127.0.0.1\nSMTP_Port=1\n";
        ini += "[File IO]\nFileIOLogicalPath1=\\data\nFileIOPhysicalPath1=" + home_ / "data" +
               "\nFileRead1=1\nFileWrite1=1\nFileIOLogicalPath2=\\temp\nFileIOPhysicalPath2=" + home_ / "uploads" +
               "\nFileRead2=1\nFileWrite2=1\n";
        home_.write("kvrsvr.ini", ini + extra_config);
        before_ = snapshot();
    }

    std::string path(const std::string& name) const { return home_ / name; }
    // Adds a page to the site; what the site holds now is what must stay.
    std::string write_page(const std::string& name, const std::string& text) {
        const std::string page = home_.write("site/" + name, text);
        before_ = snapshot();
        return page;
    }
    std::string read(const std::string& name) const { return home_.read(name); }

    CgiResult get(const std::string& query, std::map<std::string, std::string> extra = {}) const {
        std::map<std::string, std::string> env{{"KIVORA_HOME", home_.str()},
                                               {"REQUEST_METHOD", "GET"},
                                               {"QUERY_STRING", query},
                                               {"GATEWAY_INTERFACE", "CGI/1.1"},
                                               {"TMP", home_ / "uploads"}};
        for (auto& [name, value] : extra) env[name] = value;
        return run_kvrcgi(env);
    }

    CgiResult post(const std::string& query, const std::string& content_type, const std::string& body) const {
        return run_kvrcgi({{"KIVORA_HOME", home_.str()},
                           {"REQUEST_METHOD", "POST"},
                           {"QUERY_STRING", query},
                           {"CONTENT_TYPE", content_type},
                           {"CONTENT_LENGTH", std::to_string(body.size())},
                           {"GATEWAY_INTERFACE", "CGI/1.1"},
                           {"TMP", home_ / "uploads"}},
                          body);
    }

    // Every file outside the directories a request may write to, with its
    // content: the secrets and the configuration must stay exactly as they were.
    std::map<std::string, std::string> snapshot() const {
        std::map<std::string, std::string> files;
        const std::set<std::string> writable = {"data", "uploads", "spool", "log"};
        for (auto it = std::filesystem::recursive_directory_iterator(home_.path());
             it != std::filesystem::recursive_directory_iterator(); ++it) {
            const std::string relative = std::filesystem::relative(it->path(), home_.path()).string();
            if (it.depth() == 0 && it->is_directory() && writable.count(relative)) {
                it.disable_recursion_pending();
                continue;
            }
            if (it->is_regular_file()) files[relative] = home_.read(relative);
        }
        return files;
    }
    bool untouched() const { return snapshot() == before_; }

private:
    TempDir home_;
    std::map<std::string, std::string> before_;
};

// The header lines of a CGI response: everything before the first empty line.
inline std::string header_of(const std::string& response) {
    const std::size_t end = response.find("\n\n");
    return end == std::string::npos ? response : response.substr(0, end + 1);
}

}  // namespace kivora::test
