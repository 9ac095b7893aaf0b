/*
 * Starts programs with posix_spawn, waits for them with an optional deadline by polling waitpid,
 * and keeps children whose ChildProcess was destroyed before they ended in a process-wide list.
 * Each start first reaps the listed children that have ended, and each destructor tries one
 * non-blocking reap before listing its child. A ChildProcess holds a pid only from a successful
 * start until a wait sees the exit.
 */
#include "engine/platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

// Passed to posix_spawn so children get the engine's environment.
extern char** environ;

namespace kivora::platform {
namespace {

constexpr std::chrono::milliseconds kPollStep{5};  // between looks at a child that has a time-out
// Descriptors 0 to 2 are the standard streams; everything from here up is closed in the child.
constexpr int kFirstUninheritedFd = 3;

std::vector<pid_t>& abandoned_children() {
    static std::vector<pid_t> children;  // process-wide: children outlive the request that started them
    return children;
}

// waitpid that survives signals; true once the child has been reaped (or is gone).
bool reap(pid_t pid, int options) {
    // Only EINTR is retried; with WNOHANG a result of 0 means the child is still running.
    for (;;) {
        int status = 0;
        const pid_t got = ::waitpid(pid, &status, options);
        if (got == pid) return true;
        if (got == 0) return false;
        if (errno != EINTR) return true;  // ECHILD: nothing left to reap
    }
}

class SpawnActions {
public:
    // A failed init is remembered so redirect reports ENOMEM and the destructor skips destroying
    // an uninitialised object.
    SpawnActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
    ~SpawnActions() {
        if (ok_) posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;

    int redirect(int stdout_fd) {
        if (!ok_) return ENOMEM;
        if (stdout_fd >= 0) {
            if (int error = posix_spawn_file_actions_adddup2(&actions_, stdout_fd, STDOUT_FILENO)) return error;
        } else {
            for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
                const int flags = fd == STDIN_FILENO ? O_RDONLY : O_WRONLY;
                if (int error = posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", flags, 0)) return error;
            }
        }
        // Runs after the dup2 or the opens, so only the three standard descriptors reach the
        // program.
        return posix_spawn_file_actions_addclosefrom_np(&actions_, kFirstUninheritedFd);
    }
    const posix_spawn_file_actions_t* get() const { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
    bool ok_ = false;
};

}  // namespace

ChildProcess::~ChildProcess() {
    // WNOHANG keeps the destructor from ever blocking on a child still running.
    if (pid_ > 0 && !reap(pid_, WNOHANG)) abandoned_children().push_back(pid_);
}

int ChildProcess::start(const std::string& program, const std::vector<std::string>& arguments, int stdout_fd) {
    reap_abandoned_children();
    SpawnActions actions;
    if (int error = actions.redirect(stdout_fd)) return error;
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    // posix_spawn takes non-const pointers; the strings in `arguments` outlive the call.
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ);
    if (error != 0) return error;
    pid_ = pid;
    return 0;
}

WaitResult ChildProcess::wait(std::optional<std::chrono::milliseconds> timeout) {
    if (pid_ <= 0) return WaitResult::Failed;
    if (!timeout) {
        // The result is ignored: reap returns true for every outcome except a retried EINTR.
        reap(pid_, 0);
        pid_ = -1;
        return WaitResult::Exited;
    }
    const auto deadline = std::chrono::steady_clock::now() + *timeout;
    for (;;) {
        if (reap(pid_, WNOHANG)) {
            pid_ = -1;
            return WaitResult::Exited;
        }
        const auto now = std::chrono::steady_clock::now();
        // On time-out pid_ is kept, so a later wait can go on waiting or the destructor lists the
        // child.
        if (now >= deadline) return WaitResult::TimedOut;
        // Never sleeps past the deadline: a 12 ms time-out sleeps 5, 5, then 2 ms.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kPollStep, deadline - now));
    }
}

void reap_abandoned_children() {
    std::vector<pid_t>& children = abandoned_children();
    // Ended children and those already gone are both dropped from the list.
    std::erase_if(children, [](pid_t pid) { return reap(pid, WNOHANG); });
}

}  // namespace kivora::platform
