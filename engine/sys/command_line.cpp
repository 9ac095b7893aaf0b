/*
 * Splits a template's command line into arguments and finds the program to run, without using a
 * shell. The splitter walks the text one character at a time with two toggles: a double-quoted
 * group, in which blanks are ordinary characters, and a #...# reference, in which both blanks and
 * quotes are ordinary characters. find_program takes a name containing "/" as given and otherwise
 * tries each PATH directory in order.
 */
#include "engine/sys/command_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace kivora {
namespace {

// Used only when PATH is not set at all; a PATH that is set but empty is searched as it is.
constexpr std::string_view kDefaultPath = "/usr/local/bin:/usr/bin:/bin";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Requires a regular file, so a directory with execute permission does not match.
bool is_executable_file(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::vector<WrittenArgument> split_written_command(std::string_view command) {
    std::vector<WrittenArgument> arguments;
    std::size_t at = 0;
    while (at < command.size()) {
        while (at < command.size() && is_blank(command[at])) ++at;
        if (at == command.size()) break;
        WrittenArgument argument;
        bool grouped = false;
        bool in_reference = false;
        // An open group or reference keeps the argument going across blanks; one left open runs to
        // the end of the command.
        for (; at < command.size() && (grouped || in_reference || !is_blank(command[at])); ++at) {
            const char c = command[at];
            if (c == '#') {
                in_reference = !in_reference;
                argument.text += c;
            } else if (c != '"' || in_reference) {
                argument.text += c;
            } else if (grouped && at + 1 < command.size() && command[at + 1] == '"') {
                argument.text += '"';
                ++at;
            } else {
                // The quote itself is dropped. For example, `a "b c" ""` gives "a", then "b c" and
                // "" both marked quoted.
                grouped = !grouped;
                argument.quoted = true;
            }
        }
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

std::string find_program(const std::string& program, int& error) {
    // ENOENT holds unless the branch below finds an existing but unusable file.
    error = ENOENT;
    if (program.empty()) return {};
    if (program.find('/') != std::string::npos) {
        if (is_executable_file(program)) return program;
        // The file exists but is not a regular executable file, so the error is EACCES.
        error = ::access(program.c_str(), F_OK) == 0 ? EACCES : ENOENT;
        return {};
    }
    const char* path_variable = std::getenv("PATH");
    const std::string_view path = path_variable ? std::string_view(path_variable) : kDefaultPath;
    std::size_t start = 0;
    for (;;) {
        // The last entry has no ':' after it, so npos is cut down to the length. For example,
        // "/bin::/x" tries /bin/p, then ./p, then /x/p.
        const std::size_t end = std::min(path.find(':', start), path.size());
        std::string candidate(path.substr(start, end - start));
        candidate = (candidate.empty() ? std::string(".") : candidate) + "/" + program;
        if (is_executable_file(candidate)) return candidate;
        if (end == path.size()) return {};
        start = end + 1;
    }
}

}  // namespace kivora
