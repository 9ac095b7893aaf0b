#pragma once
// Child processes: a program started without a shell, waited for with a
// time-out and reaped. A child that outlives its wait is left running; it is
// reaped later without blocking, so the engine leaves no zombies behind.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kivora::platform {

enum class WaitResult {
    Exited,    // the child ended and has been reaped
    TimedOut,  // still running when the time-out passed
    Failed,    // no child to wait for
};

class ChildProcess {
public:
    ChildProcess() = default;
    // A child not waited for to its end is handed to the abandoned list.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `program` (a path, not looked up) with `arguments` (the first is
    // the program's name as given). With `stdout_fd` >= 0 the child's standard
    // output is that file and its standard input and error are the engine's;
    // otherwise all three are /dev/null. No other descriptor is inherited.
    // 0, or the errno value of the failure.
    int start(const std::string& program, const std::vector<std::string>& arguments, int stdout_fd);

    // Waits for the child; std::nullopt waits without limit.
    WaitResult wait(std::optional<std::chrono::milliseconds> timeout);

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// Reaps, without waiting, the abandoned children that have ended since.
void reap_abandoned_children();

}  // namespace kivora::platform
