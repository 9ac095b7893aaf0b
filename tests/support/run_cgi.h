#pragma once
// Runs build/bin/kvrcgi as a web server would: a clean environment of CGI
// variables, the body on standard input, the response read from standard output.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

namespace kivora::test {

struct CgiResult {
    std::string output;
    int exit_status = -1;
};

inline std::string kvrcgi_path() { return std::string(KIVORA_BIN_DIR) + "/kvrcgi"; }

// `env` holds the whole environment of the child (KIVORA_HOME included).
inline CgiResult run_program(const std::string& program, const std::map<std::string, std::string>& env,
                             const std::string& body = {}) {
    int in_pipe[2], out_pipe[2];
    if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) return {};
    pid_t child = fork();
    if (child == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        close(in_pipe[0]); close(in_pipe[1]); close(out_pipe[0]); close(out_pipe[1]);
        std::vector<std::string> entries;
        for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
        // Sanitizer settings travel with the child so that its findings fail the test.
        for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TZ", "PATH"})
            if (const char* value = getenv(keep); value && !env.count(keep)) entries.push_back(std::string(keep) + "=" + value);
        std::vector<char*> envp;
        for (std::string& entry : entries) envp.push_back(entry.data());
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        execve(program.c_str(), argv, envp.data());
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    signal(SIGPIPE, SIG_IGN);
    // Feed the body and read the answer at once, so neither side blocks the other.
    fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
    std::size_t sent = 0;
    if (body.empty()) { close(in_pipe[1]); in_pipe[1] = -1; }
    CgiResult result;
    char buffer[65536];
    while (true) {
        pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {in_pipe[1], POLLOUT, 0}};
        int count = in_pipe[1] >= 0 ? 2 : 1;
        if (poll(fds, count, 30000) <= 0) break;
        if (count == 2 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = write(in_pipe[1], body.data() + sent, body.size() - sent);
            if (n > 0) sent += static_cast<std::size_t>(n);
            if (n < 0 || sent == body.size()) { close(in_pipe[1]); in_pipe[1] = -1; }
        }
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            ssize_t n = read(out_pipe[0], buffer, sizeof buffer);
            if (n <= 0) break;
            result.output.append(buffer, static_cast<std::size_t>(n));
        }
    }
    if (in_pipe[1] >= 0) close(in_pipe[1]);
    close(out_pipe[0]);
    int status = 0;
    waitpid(child, &status, 0);
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

inline CgiResult run_kvrcgi(const std::map<std::string, std::string>& env, const std::string& body = {}) {
    return run_program(kvrcgi_path(), env, body);
}

}  // namespace kivora::test
