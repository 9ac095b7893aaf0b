/*
 * Implements kivRun, which runs a program without a shell. It first checks that running is enabled
 * and permitted for this engine. It then reads the attributes, evaluates Timeout and compares
 * Password with the configured one. build_run_command splits Exe and InPara into arguments plus an
 * optional redirection file. Output goes to a temporary capture file when OutVar is given,
 * otherwise to the redirection file (resolved as a logical name with write right), otherwise
 * nowhere. After run_program returns, the capture file is read into the OutVar variable, and
 * RemovedFile deletes it on every return after it was created.
 */
#include "engine/sys/run_tag.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>

#include "engine/core/config.h"
#include "engine/core/error_codes.h"
#include "engine/core/error_page.h"
#include "engine/core/log.h"
#include "engine/expr/char_class.h"
#include "engine/platform/process.h"
#include "engine/platform/unique_file.h"
#include "engine/sys/command_line.h"
#include "engine/sys/paths.h"
#include "engine/sys/profile_tags.h"
#include "engine/template/substitution.h"
#include "engine/template/variables.h"

namespace kivora {
namespace {

constexpr std::size_t kCommandCapacity = 1024;  // the command, after expansion
// 16 MiB: larger captured output fails the tag instead of being stored.
constexpr std::size_t kCaptureMax = 16u << 20;  // bytes of output a variable may receive
constexpr std::string_view kDefaultTempDir = "/tmp";
constexpr std::string_view kTempPrefix = "kvr";
constexpr long kMillisecondsPerSecond = 1000;

void log_error(std::string_view text) {
    if (log_enabled(kLogError)) log(kLogError, text);
}

void log_trace(std::string_view text) {
    if (log_enabled(kLogTrace)) log(kLogTrace, text);
}

// Position of the first ">" outside #...# references, or npos.
std::size_t literal_redirect(std::string_view raw) {
    bool in_reference = false;
    for (std::size_t at = 0; at < raw.size(); ++at) {
        if (raw[at] == '#') in_reference = !in_reference;
        else if (raw[at] == '>' && !in_reference) return at;
    }
    return std::string_view::npos;
}

// The copy is expanded in place within kCommandCapacity; false when the substitution fails.
bool expand(Engine& engine, std::string_view raw, std::string& out) {
    out.assign(raw);
    return substitute_expressions(engine, false, out, kCommandCapacity);
}

// Blanks are removed everywhere, not only at the ends: " out put.txt " becomes "output.txt".
std::string without_blanks(std::string_view text) {
    std::string joined;
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') joined += c;
    return joined;
}

// The arguments of the written command line, each expanded on its own. An
// argument that expands to nothing is dropped unless the template quoted it.
bool expand_arguments(Engine& engine, std::string_view written, std::vector<std::string>& arguments) {
    // The split happens before any expansion, so a value that holds blanks or quotes still yields
    // exactly one argument.
    for (const WrittenArgument& piece : split_written_command(written)) {
        std::string value;
        if (!expand(engine, piece.text, value)) return false;
        // Example: an unquoted #empty# vanishes, while a quoted "#empty#" stays as an empty
        // argument.
        if (!value.empty() || piece.quoted) arguments.push_back(std::move(value));
    }
    return true;
}

// The arguments of Exe and then of InPara, each reference expanded once; the
// command line for the log and "EXEFile" is made of them, joined by blanks
// and cut at the line's capacity.
bool expand_command_line(Engine& engine, std::string_view head, const std::optional<std::string_view>& para,
                         RunCommand& result) {
    // Clearing first lets the same RunCommand be built again without keeping old arguments.
    result.arguments.clear();
    if (!expand_arguments(engine, head, result.arguments)) return false;
    if (para && !expand_arguments(engine, *para, result.arguments)) return false;
    result.command.clear();
    for (const std::string& argument : result.arguments) {
        if (!result.command.empty()) result.command += ' ';
        result.command += argument;
    }
    // Only the log line is cut; the arguments passed to the program keep their full length.
    if (result.command.size() > kCommandCapacity - 1) result.command.resize(kCommandCapacity - 1);
    return true;
}

// The time-out of the Timeout attribute: std::nullopt for no limit.
bool read_timeout(Engine& engine, const std::string& text, std::optional<std::chrono::milliseconds>& timeout) {
    std::string value;
    if (compute_exp(engine, text, value, kValueCapacity) < 0) return false;
    if (iequals(value, "INFINITE")) {
        timeout.reset();
        return true;
    }
    const long long seconds = std::max(0LL, std::atoll(value.c_str()));
    // 365 days. For example, 999999999 seconds is cut to 31536000 seconds, which is 31536000000
    // ms.
    constexpr long long kMaxSeconds = 24LL * 3600 * 365;  // far enough; keeps the product in range
    timeout = std::chrono::milliseconds(std::min(seconds, kMaxSeconds) * kMillisecondsPerSecond);
    return true;
}

// A fresh file for the captured output, in TMP or /tmp.
platform::UniqueFd make_capture_file(std::string& name) {
    // The TMP directory is tried first. If mkostemp fails there, /tmp is tried, so a bad TMP still
    // gets a capture file.
    const char* tmp = std::getenv("TMP");
    std::string directory = tmp && *tmp ? tmp : std::string(kDefaultTempDir);
    if (directory.back() != '/') directory += '/';
    std::string pattern = directory + std::string(kTempPrefix) + "XXXXXX";
    // mkostemp replaces the XXXXXX of `pattern` in place, so `pattern` then holds the created
    // file's name.
    platform::UniqueFd file(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!file.valid()) {
        pattern = std::string(kDefaultTempDir) + "/" + std::string(kTempPrefix) + "XXXXXX";
        file = platform::UniqueFd(::mkostemp(pattern.data(), O_CLOEXEC));
    }
    // The name is set only on success, so RemovedFile unlinks nothing when no file was made.
    if (file.valid()) name = pattern;
    return file;
}

// Removes the capture file when the tag is done with it.
struct RemovedFile {
    std::string name;
    ~RemovedFile() {
        if (!name.empty()) ::unlink(name.c_str());
    }
};

void run_program(Engine& engine, const RunCommand& run, int output_fd,
                 std::optional<std::chrono::milliseconds> timeout) {
    const std::string& command = run.command;
    const std::vector<std::string>& arguments = run.arguments;
    // `error` starts as ENOENT, so an empty argument list, or a program that find_program cannot
    // locate (unless it sets another code), is logged with that code.
    int error = ENOENT;
    const std::string program = arguments.empty() ? std::string() : find_program(arguments[0], error);
    std::string line = "Begin run: ";
    log_trace(line.append(command).append("\n"));
    platform::ChildProcess child;
    if (!program.empty()) error = child.start(program, arguments, output_fd);
    // On a start failure the command line goes into "EXEFile" and the kErrRunStart page is
    // written. run_program returns nothing, though, so kiv_run carries on and completes.
    if (program.empty() || error != 0) {
        log_error("Error: CreateProcess: " + std::to_string(error) + "\n");
        set_variable(engine, "EXEFile", command, 0);
        report_error(engine, kErrRunStart);
        return;
    }
    // A time-out is only logged as a warning here; the tag still completes.
    if (child.wait(timeout) == platform::WaitResult::TimedOut && log_enabled(kLogWarning))
        log(kLogWarning, "Warning: Timeout for KivRUN\n");
}

// Reads the captured output into the variable. False when it is too large.
bool store_capture(Engine& engine, const std::string& variable, const std::string& file_name) {
    platform::UniqueFd file(::open(file_name.c_str(), O_RDONLY | O_CLOEXEC));
    // A vanished capture file is logged, but the tag does not fail and OutVar is left unset.
    if (!file.valid()) {
        log_error("Error: Temporary file: " + file_name + " does not exist\n");
        return true;
    }
    struct stat status {};
    // The file's size decides the buffer: a size above kCaptureMax, or a failed fstat, fails the
    // tag.
    if (::fstat(file.get(), &status) != 0 || status.st_size < 0 ||
        static_cast<unsigned long long>(status.st_size) > kCaptureMax) {
        log_error("Error: No enough space to hold the output of executable file's output\n");
        return false;
    }
    std::string text(static_cast<std::size_t>(status.st_size), '\0');
    // A failed read stores an empty text; a short read keeps only the bytes read.
    const long got = platform::read_full(file.get(), text.data(), text.size());
    text.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    return set_variable_ref(engine, variable, text);
}

bool run_allowed(Engine& engine) {
    // Both the configuration switch and the engine's permit_run must allow the run. It is checked
    // before any attribute is read.
    if (config().kivrun_enabled != 0 && engine.permit_run) return true;
    report_error(engine, kErrRunDisabled);
    log_error("Error: KivRun is disabled\n");
    return false;
}

bool password_accepted(Engine& engine, const std::string& given) {
    const std::string& expected = config().kivrun_password;
    // An empty configured password accepts any given password, including none.
    if (expected.empty() || given == expected) return true;
    report_error(engine, kErrRunPassword);
    log_error("Error: Wrong password: ");
    log_error(given);
    log_error(", you provide the wrong Password to execute kivRun\n");
    return false;
}

}  // namespace

bool build_run_command(Engine& engine, std::string_view exe, const std::optional<std::string>& in_para,
                       RunCommand& result) {
    // Everything behind the first literal ">" (of Exe, or of InPara when Exe has
    // none) names the output file.
    std::string_view head = exe;
    std::optional<std::string_view> para;
    if (in_para) para = *in_para;
    std::string tail_raw;
    bool redirected = false;
    // A ">" in Exe wins. Everything after it, plus all of InPara joined by a blank, names the
    // file, and InPara then adds no arguments. Example: Exe="prog a >out", InPara="x" gives the
    // arguments prog and a, and the file "outx".
    if (const std::size_t cut = literal_redirect(exe); cut != std::string_view::npos) {
        head = exe.substr(0, cut);
        tail_raw.assign(exe.substr(cut + 1));
        if (para) tail_raw.append(" ").append(*para);
        para.reset();
        redirected = true;
    } else if (para) {
        // InPara is searched only when Exe has no redirection. Its text before the ">" stays as
        // arguments.
        if (const std::size_t cut = literal_redirect(*para); cut != std::string_view::npos) {
            tail_raw.assign(para->substr(cut + 1));
            para = para->substr(0, cut);
            redirected = true;
        }
    }
    if (!expand_command_line(engine, head, para, result)) return false;
    // Reset so that a reused RunCommand carries no earlier file name.
    result.output_file.reset();
    if (!redirected) return true;
    std::string tail;
    // The tail is expanded as one text, and blanks are removed only afterwards, so an expanded
    // value cannot put blanks into the file name.
    if (!expand(engine, tail_raw, tail)) return false;
    result.output_file = without_blanks(tail);
    return true;
}

BlockResult kiv_run(TagCall& call) {
    Engine& engine = call.engine;
    if (!run_allowed(engine)) return BlockResult::Failed;
    std::string exe, type, in_para, out_var, timeout_text, password;
    std::array attributes{
        SystemAttribute{"Exe", &exe, AttributeKind::Raw},
        SystemAttribute{"Type", &type},
        SystemAttribute{"InPara", &in_para, AttributeKind::Raw},
        SystemAttribute{"OutVar", &out_var, AttributeKind::Raw},
        SystemAttribute{"Timeout", &timeout_text, AttributeKind::Signed},
        SystemAttribute{"Password", &password},
    };
    if (!read_system_attributes(engine, call.scanner, attributes)) return BlockResult::Failed;
    std::optional<std::chrono::milliseconds> timeout;
    // attributes[4] is Timeout. Without it the time-out stays std::nullopt, meaning no limit.
    if (attributes[4].given && !read_timeout(engine, timeout_text, timeout)) return BlockResult::Failed;
    // The password is compared before Exe and InPara are expanded, so a wrong password expands
    // none of their references.
    if (!password_accepted(engine, password)) return BlockResult::Failed;

    RunCommand run;
    // An InPara that is given but empty still counts as present.
    const std::optional<std::string> para = attributes[2].given ? std::optional(in_para) : std::nullopt;
    if (!build_run_command(engine, exe, para, run)) return BlockResult::Failed;

    // OutVar takes precedence: with it, any ">" file name is ignored and the output goes to the
    // capture file.
    const bool capture = attributes[3].given;
    RemovedFile capture_file;
    platform::UniqueFd output;
    if (capture) {
        output = make_capture_file(capture_file.name);
        if (!output.valid()) return BlockResult::Failed;
    } else if (run.output_file) {
        // The output file is written like any file a template writes: through
        // the logical file paths, with their write right.
        std::string path;
        // std::nullopt skips the password comparison.
        if (!resolve_file_path(engine, *run.output_file, path, kWriteMode, std::nullopt)) return BlockResult::Failed;
        // The file is created or truncated, with mode 0644 before the umask.
        output = platform::UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!output.valid()) return BlockResult::Failed;
    }
    run_program(engine, run, output.get(), timeout);
    // The parent's descriptor is closed before the capture is read back through a fresh open.
    output.close();

    // The capture is read even when the program failed to start; the file is then usually empty.
    if (capture && !store_capture(engine, out_var, capture_file.name)) return BlockResult::Failed;
    log_trace("End run\n");
    return BlockResult::Completed;
}

}  // namespace kivora
