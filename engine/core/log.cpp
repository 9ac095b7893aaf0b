#include "engine/core/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>
#include <utility>

#include "engine/core/config.h"

namespace kivora {
namespace {

// Full name of the log file; empty until open_log found a LogFilePath.
std::string& log_file() {
    static std::string path;
    return path;
}

// Owns one open file descriptor.
class UniqueFd {
public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_;
};

// The start of a line whose end has not been logged yet. Many lines are
// logged in pieces; a line goes to the file only once it is complete, so that
// the pieces of concurrent processes never mix inside a line.
std::string& pending_line() {
    static std::string text;
    return text;
}

// Text without a line end is still written once this much of it is waiting.
constexpr std::size_t kPendingMax = 64 * 1024;

UniqueFd open_log_file(int extra_flags) {
    return UniqueFd(::open(log_file().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | extra_flags, 0644));
}

// One write() carries the whole message: with O_APPEND the kernel places it at the end
// of the file in one piece. Only a short write (a full disk) needs a second call.
bool write_message(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

bool open_log() {
    const std::string& dir = config().log_file_path;
    if (dir.empty()) {
        log_file().clear();
        return false;
    }
    log_file() = dir + "/kivora.log";
    pending_line().clear();
    const UniqueFd fd = open_log_file(config().log_append != 0 ? O_APPEND : O_TRUNC);
    return fd.valid();
}

bool log_enabled(int level) {
    const std::int32_t threshold = config().log_level;
    return threshold != 0 && level >= threshold;
}

bool log(int level, std::string_view text) {
    if (!log_enabled(level) || text.empty()) return true;
    if (log_file().empty()) return false;
    std::string& pending = pending_line();
    pending.append(text);
    const std::size_t line_end = pending.rfind('\n');
    if (line_end == std::string::npos && pending.size() < kPendingMax) return true;
    const std::size_t complete = line_end == std::string::npos ? pending.size() : line_end + 1;
    const UniqueFd fd = open_log_file(O_APPEND);
    const bool written = fd.valid() && write_message(fd.get(), std::string_view(pending).substr(0, complete));
    pending.erase(0, complete);
    return written;
}

bool flush_log() {
    std::string& pending = pending_line();
    if (pending.empty() || log_file().empty()) return true;
    const UniqueFd fd = open_log_file(O_APPEND);
    const bool written = fd.valid() && write_message(fd.get(), pending);
    pending.clear();
    return written;
}

bool log_time_of_day() {
    if (!log_enabled(kLogTrace)) return true;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (::localtime_r(&now, &local) == nullptr) return false;
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d\n", local.tm_hour, local.tm_min, local.tm_sec);
    return log(kLogTrace, text);
}

}  // namespace kivora
