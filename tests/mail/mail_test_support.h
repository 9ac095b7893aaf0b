/*
 * MailHome points KIVORA_HOME at a temporary directory, writes kvrsvr.ini from MailSettings and
 * reloads the engine's configuration. Its destructor puts the environment and the configuration
 * back. SmtpSink runs a Python script in a child process, learns the script's port from the first
 * line it prints, and reads what the script stores in its inbox. ScriptedSmtpPeer listens on a
 * loopback port and answers from its own thread, recording what it receives under a mutex. Because
 * configure takes the port, a server is built before configure is called, and mail is spooled and
 * sent only after that.
 */
#pragma once
// What the mail tests share: a configured installation in a temporary
// directory, a real SMTP server (aiosmtpd), a scripted SMTP peer whose replies
// the test chooses, and Python's MIME parser.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/config.h"
#include "engine/mail/spool_writer.h"
#include "engine/platform/profile.h"
#include "tests/support/temp_dir.h"

namespace kivora::test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Both SmtpSink and parse_mime start their scripts with this interpreter by absolute path, not
// through PATH.
inline constexpr char kSystemPython[] = "/usr/bin/python3";

// KIVORA_SOURCE_DIR is fixed at build time, so the scripts are found in the source tree whatever
// the test's working directory is.
inline std::string mail_script(const std::string& name) {
    return std::string(KIVORA_SOURCE_DIR) + "/tests/mail/" + name;
}

// Names of the files in a directory, sorted.
inline std::vector<std::string> files_in(const std::string& directory) {
    std::vector<std::string> names;
    // With the error_code overload, a missing directory ends the loop at once instead of throwing,
    // so it reads as empty.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified; sorting lets tests compare against fixed lists such as
    // {"mail000001.txt"}.
    std::sort(names.begin(), names.end());
    return names;
}

inline std::string read_file(const std::string& path) {
    // Binary mode keeps CRLF exactly as stored; a file that cannot be opened gives an empty
    // string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---------------------------------------------------------------------------
// An installation: KIVORA_HOME with kvrsvr.ini, spool, log and error
// directories and the engine's log, loaded as a process start loads it.

struct MailSettings {
    int smtp_port = 0;               // 0: no SMTP keys
    std::string smtp_server = "127.0.0.1";
    std::optional<int> nbr_retrial{};  // absent: the default
    // Each of these three flags, when false, leaves its path key out of [SMTP].
    bool spool = true;
    bool log_path = true;
    bool error_path = true;
    int log_level = 1;
    std::string log_keys{};          // more lines for section [Log]
    std::string extra{};             // more sections for the end of the file
};

class MailHome {
public:
    MailHome() {
        // A placeholder is written into each subdirectory so the directory exists. Spool, sent and
        // failed lose theirs at once, so files_in lists only mail there; log keeps its
        // placeholder.
        for (const char* dir : {"spool", "sent", "failed", "log"}) home_.write(std::string(dir) + "/.keep", "");
        for (const char* dir : {"spool", "sent", "failed"}) std::filesystem::remove(home_ / (std::string(dir) + "/.keep"));
        // Any earlier KIVORA_HOME is kept so the destructor can restore it rather than unset it.
        const char* saved = std::getenv("KIVORA_HOME");
        if (saved != nullptr) saved_home_ = saved;
        ::setenv("KIVORA_HOME", home_.str().c_str(), 1);
        // Tests expect the first message spooled in a fresh home to be mail000001.txt, whatever
        // earlier tests spooled.
        restart_spool_numbering();
    }
    ~MailHome() {
        if (saved_home_) {
            ::setenv("KIVORA_HOME", saved_home_->c_str(), 1);
        } else {
            ::unsetenv("KIVORA_HOME");
        }
        // Resetting the configuration, its loaded flag and the profile cache makes the next home
        // load its own kvrsvr.ini instead of keeping this one's values.
        mutable_config() = ServerConfig{};
        reset_config_loaded_flag();
        platform::profile_cache_clear();
    }
    // A copy would share the directory and restore the environment and configuration twice.
    MailHome(const MailHome&) = delete;
    MailHome& operator=(const MailHome&) = delete;

    void configure(const MailSettings& settings) {
        std::string ini = "[Log]\nLogLevel=" + std::to_string(settings.log_level) + "\nLogAppend=1\nLogFilePath=" + (home_ / "log") + "\n" +
                          settings.log_keys + "[SMTP]\n";
        if (settings.spool) ini += "MailSpoolPath=" + spool() + "\n";
        if (settings.log_path) ini += "MailLogPath=" + sent() + "\n";
        if (settings.error_path) ini += "MailErrorPath=" + failed() + "\n";
        if (settings.nbr_retrial) ini += "NbrRetrial=" + std::to_string(*settings.nbr_retrial) + "\n";
        if (settings.smtp_port != 0) {
            ini += "SMTP_Server=" + settings.smtp_server + "\nSMTP_Port=" + std::to_string(settings.smtp_port) + "\n";
        }
        ini += settings.extra;
        home_.write("kvrsvr.ini", ini);
        // The cache and the loaded flag are cleared before load_config so that the file just
        // written is the one read; this is what lets a test call configure again with another
        // port.
        platform::profile_cache_clear();
        reset_config_loaded_flag();
        load_config(true);
    }

    std::string spool() const { return home_ / "spool"; }
    std::string sent() const { return home_ / "sent"; }
    std::string failed() const { return home_ / "failed"; }
    std::string log_text() const { return home_.read("log/kivora.log"); }
    const TempDir& dir() const { return home_; }

private:
    TempDir home_;
    std::optional<std::string> saved_home_;
};

// A message as the spool writer stores it.
struct SpooledMail {
    std::string from = "shop@example.com";
    std::string to = "ann@example.com";
    std::string cc;
    std::string subject = "Your order";
    std::string attachment;
    std::string send_mode;
    std::string body = "Thank you.\n";
};

// The steps are joined with &&, so the first one that returns false skips the rest, spool_commit
// included, and the result is false.
inline bool spool_mail(const SpooledMail& mail) {
    SpoolState spool;
    return spool_begin(spool, mail.from, mail.to, mail.cc, mail.subject) && spool_attach(spool, mail.attachment) &&
           spool_send_mode(spool, mail.send_mode) && spool_append_body(spool, mail.body) && spool_commit(spool);
}

// ---------------------------------------------------------------------------
// The real server: tests/mail/smtp_sink.py (aiosmtpd) in a child process.

class SmtpSink {
public:
    // The child's stdout goes into a pipe. The script gets the inbox directory and is expected to
    // print its port as its first line.
    SmtpSink() {
        int out[2];
        if (::pipe(out) != 0) std::abort();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            const std::string script = mail_script("smtp_sink.py");
            const std::string directory = inbox_.str();
            ::execl(kSystemPython, kSystemPython, script.c_str(), directory.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        // One byte is read at a time, up to the first newline, and each wait is bounded by 10 s.
        // An exec failure (exit 127), silence or end of file stops the loop with whatever has been
        // read so far.
        std::string line;
        char c;
        pollfd wanted{out[0], POLLIN, 0};
        while (::poll(&wanted, 1, 10000) > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        // atoi of an empty or non-numeric line gives 0, which the tests check before going on. If
        // fork failed, pid_ is -1, the read sees end of file at once and the port is 0.
        port_ = std::atoi(line.c_str());
    }
    ~SmtpSink() {
        // SIGTERM ends the script and waitpid reaps it, so no zombie is left; with pid_ at -1
        // nothing is signalled.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    SmtpSink(const SmtpSink&) = delete;
    SmtpSink& operator=(const SmtpSink&) = delete;

    int port() const { return port_; }

    // Base names ("000001") of the messages received so far.
    std::vector<std::string> messages() const {
        std::vector<std::string> names;
        for (const std::string& name : files_in(inbox_.str())) {
            // Each stored message has a .eml file for its content and a .env file for its
            // envelope. Only .eml names count, so "000001.eml" gives "000001", in sorted order.
            if (name.ends_with(".eml")) names.push_back(name.substr(0, name.size() - 4));
        }
        return names;
    }
    std::string eml_path(const std::string& name) const { return inbox_ / (name + ".eml"); }
    std::string content(const std::string& name) const { return inbox_.read(name + ".eml"); }
    // Envelope sender, then the recipients.
    std::vector<std::string> envelope(const std::string& name) const {
        std::vector<std::string> lines;
        std::istringstream in(inbox_.read(name + ".env"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

private:
    TempDir inbox_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// Python's reading of a message (tests/mail/mime_dump.py): key -> value, byte
// contents decoded from hex.
inline std::map<std::string, std::string> parse_mime(const std::string& eml_path) {
    std::map<std::string, std::string> facts;
    const std::string command = std::string(kSystemPython) + " " + mail_script("mime_dump.py") + " " + eml_path;
    FILE* pipe = ::popen(command.c_str(), "r");
    // If popen fails, the map comes back empty, so the tests' lookups give empty strings and their
    // find checks fail.
    if (pipe == nullptr) return facts;
    std::string output;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    ::pclose(pipe);
    std::istringstream in(output);
    // Lines without a tab are skipped; a key that occurs twice keeps its last value.
    for (std::string line; std::getline(in, line);) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        std::string key = line.substr(0, tab), value = line.substr(tab + 1);
        if (key == "body" || key.ends_with(".payload")) {
            std::string bytes;
            // Hex digits are taken in pairs, so "410a" becomes "A\n"; an odd last digit is dropped
            // by the i + 1 < size bound.
            for (std::size_t i = 0; i + 1 < value.size(); i += 2) {
                bytes += static_cast<char>(std::stoi(value.substr(i, 2), nullptr, 16));
            }
            value = bytes;
        }
        facts[key] = value;
    }
    return facts;
}

// ---------------------------------------------------------------------------
// A scripted SMTP peer in a thread of the test: answers each command with the
// replies the test gives for its verb, in turn, then with the usual reply.
// Verbs: GREETING, HELO, EHLO, MAIL, RCPT, DATA, END (the final "."), RSET,
// QUIT. A reply "<silence>" is never answered; "<pause>" inside a reply sends
// the text before it, waits a little, then sends the rest.

class ScriptedSmtpPeer {
public:
    using Script = std::map<std::string, std::vector<std::string>>;

    explicit ScriptedSmtpPeer(Script script = {}) : script_(std::move(script)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The address is zero-filled, so sin_port 0 asks the kernel for a free loopback port, and
        // getsockname reads back the one chosen. Any failure aborts the test process.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(listener_, 8) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
            ::pipe(stop_) != 0)
            std::abort();
        port_ = ntohs(address.sin_port);
        // The thread starts last, once listener_, stop_ and port_ are set, because serve reads
        // them.
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedSmtpPeer() {
        (void)!::write(stop_[1], "x", 1);
        thread_.join();
        ::close(listener_);
        ::close(stop_[0]);
        ::close(stop_[1]);
    }
    ScriptedSmtpPeer(const ScriptedSmtpPeer&) = delete;
    ScriptedSmtpPeer& operator=(const ScriptedSmtpPeer&) = delete;

    int port() const { return port_; }
    // This is read from the test thread while serve increments it on the server thread, hence the
    // atomic.
    int connections() const { return connections_; }
    // Everything received, as received.
    std::string transcript() const {
        std::lock_guard lock(mutex_);
        return transcript_;
    }
    // The command lines received outside DATA, without their CRLF.
    std::vector<std::string> commands() const {
        std::lock_guard lock(mutex_);
        return commands_;
    }
    // The content of each message after DATA, as received (dots still doubled).
    std::vector<std::string> contents() const {
        std::lock_guard lock(mutex_);
        return contents_;
    }

private:
    static constexpr auto kPause = 50ms;

    std::string reply_for(const std::string& verb) {
        static const std::map<std::string, std::string> usual = {
            {"GREETING", "220 peer.test ready"}, {"HELO", "250 peer.test"}, {"EHLO", "250 peer.test"},
            {"MAIL", "250 OK"}, {"RCPT", "250 OK"}, {"DATA", "354 go ahead"}, {"END", "250 queued"},
            {"RSET", "250 OK"}, {"QUIT", "221 bye"}};
        // operator[] adds an empty queue for an unscripted verb, which then falls through to the
        // usual reply. Each scripted reply is used once: with {"MAIL", {"452 too busy"}}, the
        // first MAIL gets 452 and any later one gets 250 OK.
        std::vector<std::string>& queue = script_[verb];
        if (!queue.empty()) {
            std::string reply = queue.front();
            queue.erase(queue.begin());
            return reply;
        }
        const auto found = usual.find(verb);
        // Unknown verbs, including an empty one, get "500 unknown".
        return found != usual.end() ? found->second : "500 unknown";
    }

    std::string answer(int fd, const std::string& verb) {
        const std::string reply = reply_for(verb);
        // "<silence>" sends nothing but is still returned, so a silenced DATA never starts data
        // mode and a silenced greeting leaves the client waiting.
        if (reply == "<silence>") return reply;
        // MSG_NOSIGNAL makes a send to a closed client fail rather than raise SIGPIPE in the test
        // process.
        std::string rest = reply + "\r\n";
        // For example, "250-first line\r\n<pause>250 last line" sends "250-first line\r\n", sleeps
        // kPause, then sends "250 last line\r\n"; 7 is the length of "<pause>".
        for (std::size_t pause; (pause = rest.find("<pause>")) != std::string::npos;) {
            (void)!::send(fd, rest.data(), pause, MSG_NOSIGNAL);
            std::this_thread::sleep_for(kPause);
            rest.erase(0, pause + 7);
        }
        (void)!::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        return reply;
    }

    // Waits for `fd` or the stop pipe; false when stopping.
    bool wait_for(int fd) const {
        pollfd wanted[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        // This returns false when poll fails or the stop pipe is readable, even if fd is readable
        // as well. The stop byte is never read, so once it is written every later call returns
        // false.
        return ::poll(wanted, 2, -1) > 0 && (wanted[1].revents & POLLIN) == 0;
    }

    // Letters are upper-cased up to the first space, CR, LF or colon: "mail FROM: <>" gives
    // "MAIL", and a line starting with ":" gives "".
    static std::string verb_of(const std::string& line) {
        std::string verb;
        for (char c : line) {
            if (c == ' ' || c == '\r' || c == '\n' || c == ':') break;
            verb += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        return verb;
    }

    void talk(int fd) {
        // The greeting goes out before anything is read.
        answer(fd, "GREETING");
        std::string buffer, content;
        bool in_data = false;
        char chunk[4096];
        while (wait_for(fd)) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            // A return of 0 means the client closed; that or an error ends the connection.
            if (n <= 0) return;
            // The lock is held while replies are sent, so a test reading the records waits out any
            // pause.
            std::lock_guard lock(mutex_);
            transcript_.append(chunk, static_cast<std::size_t>(n));
            buffer.append(chunk, static_cast<std::size_t>(n));
            // Only CRLF ends a line. Bytes after the last CRLF wait in buffer for the next recv,
            // and a bare LF stays inside its line.
            for (std::size_t end; (end = buffer.find("\r\n")) != std::string::npos;) {
                const std::string line = buffer.substr(0, end + 2);
                buffer.erase(0, end + 2);
                if (in_data) {
                    // Only a line that is exactly ".\r\n" ends the content; "..\r\n" is kept as
                    // received.
                    if (line == ".\r\n") {
                        in_data = false;
                        contents_.push_back(content);
                        content.clear();
                        answer(fd, "END");
                    } else {
                        content += line;
                    }
                    continue;
                }
                commands_.push_back(line.substr(0, line.size() - 2));
                const std::string verb = verb_of(line);
                const std::string reply = answer(fd, verb);
                // Data mode starts only on a 354 reply, so after a scripted refusal of DATA the
                // next lines are still read as commands.
                if (verb == "DATA" && reply.starts_with("354")) in_data = true;
                // QUIT ends this connection after its reply; serve then closes the socket and
                // waits for the next client.
                if (verb == "QUIT") return;
            }
        }
    }

    void serve() {
        // Clients are served one at a time; others wait in the listen backlog of 8 until the
        // current one ends.
        while (wait_for(listener_)) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            ++connections_;
            talk(fd);
            ::close(fd);
        }
    }

    // Only the server thread reads and consumes this after construction, so it has no lock.
    Script script_;
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    int port_ = 0;
    std::atomic<int> connections_{0};
    std::thread thread_;
    // It is mutable so the const getters can lock it; it guards the three records below, which the
    // server thread appends to.
    mutable std::mutex mutex_;
    // This holds every byte received, DATA content included, exactly as it arrived.
    std::string transcript_;
    std::vector<std::string> commands_;
    std::vector<std::string> contents_;
};

}  // namespace kivora::test
