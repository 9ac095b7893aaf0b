#pragma once
// The site the reference's examples run on: a fresh KIVORA_HOME made from
// docs/examples/site (server configuration, message catalogue, ODBC set-up,
// the SQLite data source "shop" seeded from shop.sql) with empty work, temp
// and mail spool directories.
//
//   DocsSite site;
//   CgiResult page = site.request(example);  // docs/examples/tags/kivFor.kvt and its .query/.post
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "../support/run_cgi.h"
#include "../support/temp_dir.h"

namespace kivora::test {

inline std::filesystem::path docs_examples_dir() {
    return std::filesystem::path(KIVORA_SOURCE_DIR) / "docs" / "examples";
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// An example: a template below docs/examples with the files beside it that
// share its name. `name` is its path below docs/examples without ".kvt".
struct Example {
    std::string name;

    std::filesystem::path file(const std::string& extension) const {
        return docs_examples_dir() / (name + extension);
    }
    bool has(const std::string& extension) const { return std::filesystem::exists(file(extension)); }
    // A request file holds one line; its line end is not part of the request.
    std::string request_text(const std::string& extension) const {
        std::string text = read_file(file(extension));
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        return text;
    }
};

class DocsSite {
public:
    // `server_port` is what the examples see as cgi.server_port (the tests'
    // loopback responder stands in for the web server).
    explicit DocsSite(int server_port = 80) : server_port_(server_port) {
        for (const char* dir : {"log", "work", "temp", "spool", "sent", "failed"})
            std::filesystem::create_directories(home_.path() / dir);
        install("kvrsvr.ini.in", "kvrsvr.ini");
        install("odbc.ini.in", "odbc.ini");
        install("odbcinst.ini", "odbcinst.ini");
        install("kvr_msg.ini", "kvr_msg.ini");
        seeded_ = std::system(("sqlite3 '" + home_ / "shop.db" + "' < '" +
                               (docs_examples_dir() / "site" / "shop.sql").string() + "'")
                                  .c_str()) == 0;
    }

    bool ready() const { return seeded_; }
    const TempDir& home() const { return home_; }

    CgiResult request(const Example& example) const {
        std::map<std::string, std::string> env = environment();
        std::string query = "template=/" + example.name + ".kvt";
        if (example.has(".query")) query += "&" + example.request_text(".query");
        env["QUERY_STRING"] = query;
        if (!example.has(".post")) {
            env["REQUEST_METHOD"] = "GET";
            return run_kvrcgi(env);
        }
        std::string body = example.request_text(".post");
        env["REQUEST_METHOD"] = "POST";
        env["CONTENT_TYPE"] = "application/x-www-form-urlencoded";
        if (body.starts_with("--")) {
            // A multipart body: its first line is the boundary line, its
            // line ends are sent as CR LF.
            env["CONTENT_TYPE"] = "multipart/form-data; boundary=" + body.substr(2, body.find('\n') - 2);
            body = replace_all(body, "\n", "\r\n") + "\r\n";
        }
        env["CONTENT_LENGTH"] = std::to_string(body.size());
        return run_kvrcgi(env, body);
    }

private:
    // Copies a file of docs/examples/site into the home with its placeholders filled in.
    void install(const std::string& source, const std::string& target) {
        std::string text = read_file(docs_examples_dir() / "site" / source);
        text = replace_all(text, "@EXAMPLES@", docs_examples_dir().string());
        text = replace_all(text, "@HOME@", home_.str());
        home_.write(target, text);
    }

    std::map<std::string, std::string> environment() const {
        std::map<std::string, std::string> env{
            {"KIVORA_HOME", home_.str()},
            {"ODBCSYSINI", home_.str()},
            {"ODBCINI", home_ / "odbc.ini"},
            {"TMP", home_ / "temp"},
            {"TEMP", home_ / "temp"},
            {"TZ", "UTC"},
            {"GATEWAY_INTERFACE", "CGI/1.1"},
            {"SERVER_SOFTWARE", "lighttpd/1.4"},
            {"SERVER_NAME", "127.0.0.1"},
            {"SERVER_PORT", std::to_string(server_port_)},
            {"SERVER_PROTOCOL", "HTTP/1.1"},
            {"REMOTE_ADDR", "127.0.0.1"},
            {"HTTP_USER_AGENT", "Mozilla/5.0 (docs)"},
            {"HTTP_COOKIE", "theme=dark; visits=3"},
        };
        // A sanitizer build of kvrcgi leaves the ODBC driver's own leaks aside.
        const char* lsan = std::getenv("LSAN_OPTIONS");
        env["LSAN_OPTIONS"] = std::string(lsan ? lsan : "") + (lsan && *lsan ? ":" : "") + "suppressions=" +
                              KIVORA_SOURCE_DIR + "/tests/db/lsan.supp";
        return env;
    }

    TempDir home_;
    int server_port_;
    bool seeded_ = false;
};

}  // namespace kivora::test
