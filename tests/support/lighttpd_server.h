#pragma once
// A lighttpd of the test's own: its configuration lives in a fresh temporary
// directory, it listens on a free loopback port, serves a document root and
// runs the programs of a bin directory under /cgi-bin/ through mod_cgi. It is
// started in the constructor (ready once its port answers) and stopped and
// reaped in the destructor.
//
//   LighttpdServer server({.document_root = site, .environment = {{"KIVORA_HOME", home}, {"TMP", uploads}}});
//   ASSERT_TRUE(server.running()) << server.error_log();
//   curl(server.url("/cgi-bin/kvrcgi?template=..."));
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace kivora::test {

// Every member has a default, so designated initializers may leave any out.
struct LighttpdOptions {
    std::string document_root{};                       // required
    std::string bin_dir = KIVORA_BIN_DIR;               // served under /cgi-bin/
    std::map<std::string, std::string> environment{};  // added to every CGI program's environment (KIVORA_HOME, TMP, ...)
    std::vector<std::string> extra_config{};           // further configuration lines, as written
    std::chrono::seconds start_timeout{10};            // bound on waiting for the port to answer
};

class LighttpdServer {
public:
    explicit LighttpdServer(LighttpdOptions options) : options_(std::move(options)) {
        // A port found free may be taken before lighttpd binds it: try a few.
        for (int attempt = 0; attempt < 3 && !running(); ++attempt) {
            port_ = free_loopback_port();
            if (port_ > 0 && start()) return;
            stop();
        }
    }
    ~LighttpdServer() { stop(); }
    LighttpdServer(const LighttpdServer&) = delete;
    LighttpdServer& operator=(const LighttpdServer&) = delete;

    bool running() const { return child_ > 0; }
    int port() const { return port_; }
    // "http://127.0.0.1:PORT" followed by the path (which begins with "/").
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::string error_log() const { return dir_.read("error.log"); }
    // A directory for the server's own files (configuration, log, request bodies).
    const TempDir& dir() const { return dir_; }

private:
    static int free_loopback_port() {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) return -1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        int port = -1;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
        ::close(fd);
        return port;
    }

    static std::string quoted(const std::string& text) {
        std::string out = "\"";
        for (char c : text) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        return out + "\"";
    }

    std::string config_text() const {
        std::ostringstream conf;
        conf << "server.modules = (\"mod_alias\", \"mod_setenv\", \"mod_cgi\")\n"
             << "server.bind = \"127.0.0.1\"\n"
             << "server.port = " << port_ << "\n"
             << "server.document-root = " << quoted(options_.document_root) << "\n"
             << "server.errorlog = " << quoted(dir_ / "error.log") << "\n"
             << "server.upload-dirs = (" << quoted(dir_.str()) << ")\n"
             << "mimetype.assign = (\".html\" => \"text/html\", \".txt\" => \"text/plain\")\n"
             << "alias.url = (\"/cgi-bin/\" => " << quoted(options_.bin_dir + "/") << ")\n"
             << "$HTTP[\"url\"] =~ \"^/cgi-bin/\" { cgi.assign = (\"\" => \"\") }\n";
        if (!options_.environment.empty()) {
            conf << "setenv.add-environment = (";
            const char* separator = "";
            for (const auto& [name, value] : options_.environment) {
                conf << separator << quoted(name) << " => " << quoted(value);
                separator = ", ";
            }
            conf << ")\n";
        }
        for (const std::string& line : options_.extra_config) conf << line << "\n";
        return conf.str();
    }

    bool port_answers() const {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) return false;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return ok;
    }

    bool start() {
        const std::string conf = dir_.write("lighttpd.conf", config_text());
        child_ = ::fork();
        if (child_ < 0) {
            child_ = -1;
            return false;
        }
        if (child_ == 0) {
            ::execlp("lighttpd", "lighttpd", "-D", "-f", conf.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + options_.start_timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(child_, &status, WNOHANG) == child_) {  // it gave up (port taken, bad config)
                child_ = -1;
                return false;
            }
            if (port_answers()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    void stop() {
        if (child_ <= 0) return;
        ::kill(child_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int status = 0;
        while (::waitpid(child_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                ::kill(child_, SIGKILL);
                ::waitpid(child_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        child_ = -1;
    }

    LighttpdOptions options_;
    TempDir dir_;
    int port_ = -1;
    pid_t child_ = -1;
};

}  // namespace kivora::test
