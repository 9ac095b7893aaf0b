// Functions over the request and the process: submitted variables and
// uploads, user variables, temporary file names, Rnd, whole-number steps and
// the card-number functions.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "engine/cgi/card.h"
#include "engine/cgi/upload_files.h"
#include "engine/core/clock.h"
#include "engine/core/engine.h"
#include "engine/core/error_codes.h"
#include "engine/core/error_page.h"
#include "engine/core/log.h"
#include "engine/db/query.h"
#include "engine/expr/card_codec.h"
#include "engine/expr/char_class.h"
#include "engine/expr/function_call.h"
#include "engine/expr/functions.h"
#include "engine/template/variables.h"

namespace kivora::builtin {
namespace {

// DefaultFileName: TEMP, or this directory.
constexpr const char* kDefaultTempDir = "/tmp";
constexpr int kDefaultFileNames = 1000;  // file  0.dat to file999.dat

// Rnd's generator: the linear congruential one, value = bits 16 to 30.
constexpr std::uint32_t kRndMultiplier = 214013u;
constexpr std::uint32_t kRndIncrement = 2531011u;
constexpr std::uint32_t kRndValueMask = 0x7FFFu;
constexpr int kRndValueShift = 16;
constexpr std::uint32_t kRndFirstSeedModulus = 32767u;
constexpr std::uint32_t kRndBaseDraws = 20u;
constexpr std::uint32_t kRndExtraDraws = 20u;  // kept value modulo this adds draws
constexpr double kRndScale = 1.0 / 32768;
constexpr std::int32_t kRndMaxDecimals = 12;
constexpr std::size_t kRndFormatReserve = 3;  // "0." and the terminating NUL of the value buffer

constexpr std::string_view kTempPathMissing =
    "Errorr: Missing Logical and Physical Temporary Path definition in ";
constexpr std::string_view kServerConfigFile = "kvrsvr.ini";

// The 1-based index argument of SubmittedName / SubmittedValue as a slot.
const NameValue* submitted_slot(FunctionCall& call) {
    std::string number;
    if (!call.require(number, kNumberArgument)) return nullptr;
    std::optional<std::int32_t> index = integer_value(number);
    const std::vector<NameValue>& slots = call.engine.request.submitted;
    if (!index || *index < 1 || static_cast<std::size_t>(*index) > slots.size()) return nullptr;
    return &slots[static_cast<std::size_t>(*index) - 1];
}

// An integer argument plus `step`, wrapping like a 32-bit long.
bool step_value(FunctionCall& call, std::int32_t step) {
    std::string number;
    if (!call.require(number, kNumberArgument)) return false;
    std::optional<std::int32_t> value = integer_value(number);
    if (!value) return false;
    const std::uint32_t wrapped = static_cast<std::uint32_t>(*value) + static_cast<std::uint32_t>(step);
    call.value = long_text(static_cast<std::int32_t>(wrapped));
    return true;
}

bool file_exists_for_reading(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// Rnd's number of decimals: a text with '.' is rounded half up, any other is
// read as "%d"; then bounded to what the value buffer and the format allow.
std::optional<std::int32_t> rnd_decimals(const std::string& text, std::size_t capacity) {
    std::int64_t decimals = 0;
    if (text.find('.') != std::string::npos) {
        char* end = nullptr;
        const double number = std::strtod(text.c_str(), &end);
        if (end == text.c_str() || !std::isfinite(number)) return std::nullopt;
        const double rounded = std::floor(number + 0.5);
        decimals = rounded > kMaxValueChars ? kMaxValueChars : rounded < -1 ? -1 : static_cast<std::int64_t>(rounded);
    } else {
        std::optional<std::int32_t> number = scan_long(text);
        if (!number) return std::nullopt;
        decimals = *number;
    }
    const auto room = static_cast<std::int64_t>(capacity > kRndFormatReserve ? capacity - kRndFormatReserve : 0);
    if (decimals > room) {
        decimals = room;
    } else if (decimals < 0) {
        decimals = 1;
    }
    return static_cast<std::int32_t>(std::min<std::int64_t>(decimals, kRndMaxDecimals));
}

// Draws the next number of the process: seeded with the number kept from the
// previous call (the clock on the first), 20 + kept % 20 draws.
std::uint32_t draw_rnd() {
    RndState& state = rnd_state();
    std::uint32_t generator = state.started
                                  ? state.kept
                                  : static_cast<std::uint32_t>(process_clock_ms() % kRndFirstSeedModulus);
    const std::uint32_t draws = kRndBaseDraws + (state.started ? state.kept % kRndExtraDraws : 0);
    std::uint32_t number = 0;
    for (std::uint32_t i = 0; i < draws; ++i) {
        generator = generator * kRndMultiplier + kRndIncrement;
        number = (generator >> kRndValueShift) & kRndValueMask;
    }
    state.started = true;
    state.kept = number;
    return number;
}

// "#name#" or "#name[expression]#" written with '#' as an ordinary token:
// the tokens from one '#' to the next, with their white space. Inside a
// #...# reference of a page the marks are written doubled ("##ok##"); they
// mark the reference the same way.
bool status_reference(FunctionCall& call, std::string& reference) {
    std::string token;
    if (call.scanner.next_token(token) == TokenCode::End || token != "#") return false;
    bool doubled = false;
    reference = "#";
    for (;;) {
        if (call.scanner.next_token(token) == TokenCode::End) return false;
        if (token == "#") {
            if (reference.size() == 1 && !doubled) {
                doubled = true;
                continue;
            }
            if (doubled && (call.scanner.next_token(token) == TokenCode::End || token != "#")) return false;
            break;
        }
        if (reference.size() > 1) reference += call.scanner.white_space();
        reference += token;
    }
    reference += '#';
    return reference.size() > 2;
}

}  // namespace

bool parameter_exists(FunctionCall& call) {
    const bool quiet = call.engine.quiet_lookup;
    call.engine.quiet_lookup = true;
    std::string value;
    const bool found = call.next(value, kMainTextArgument) == FunctionCall::Arg::Read;
    call.engine.quiet_lookup = quiet;
    call.value = found ? "1" : "0";
    return true;
}

bool increment_value(FunctionCall& call) { return step_value(call, 1); }
bool decrement_value(FunctionCall& call) { return step_value(call, -1); }

bool array_count(FunctionCall& call) {
    std::string name;
    if (!call.bare_token(name)) return false;
    const UserVariable* variable = call.engine.variables.find(name);
    call.value = long_text(variable ? static_cast<std::int64_t>(variable->elements.size()) : 0);
    return true;
}

bool num_submitted_vars(FunctionCall& call) {
    call.value = long_text(static_cast<std::int64_t>(call.engine.request.submitted_count()));
    return true;
}

bool num_submitted_url_vars(FunctionCall& call) {
    call.value = long_text(static_cast<std::int64_t>(call.engine.request.url_count));
    return true;
}

bool submitted_name(FunctionCall& call) {
    const NameValue* slot = submitted_slot(call);
    if (!slot) return false;
    call.value = slot->name;
    return true;
}

bool submitted_value(FunctionCall& call) {
    const NameValue* slot = submitted_slot(call);
    if (!slot) return false;
    call.value = slot->value;
    return true;
}

bool upload_file(FunctionCall& call) {
    std::string field;
    return call.bare_token(field) && call.engine.request.get_upload_path(field, call.value);
}

// The first of "<dir>/file  0.dat" to "<dir>/file999.dat" that cannot be
// opened for reading.
bool default_file_name(FunctionCall& call) {
    const char* temp = std::getenv("TEMP");
    std::string dir = temp ? temp : kDefaultTempDir;
    if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    char name[32];
    for (int n = 0; n < kDefaultFileNames; ++n) {
        std::snprintf(name, sizeof name, "/file%3d.dat", n);
        std::string path = dir + name;
        if (!file_exists_for_reading(path)) {
            call.value = std::move(path);
            return true;
        }
    }
    return false;
}

bool get_temp_file_name(FunctionCall& call) {
    std::string logical, physical;
    UploadFd file;  // the new file stays on disk, empty; its descriptor is closed here
    if (make_upload_file_names(logical, physical, file)) {
        call.value = std::move(logical);
        return true;
    }
    if (log_enabled(kLogError)) {
        log(kLogError, kTempPathMissing);
        log(kLogError, kServerConfigFile);
        log(kLogError, "\n");
    }
    report_error(call.engine, kErrNoTempEntry);
    return false;
}

bool current_path(FunctionCall& call) {
    call.value = call.engine.template_dir;
    return true;
}

bool rnd(FunctionCall& call) {
    std::string text;
    if (!call.require(text, kNumberArgument)) return false;
    std::optional<std::int32_t> decimals = rnd_decimals(text, call.capacity);
    if (!decimals) return false;
    call.value = fixed_text(draw_rnd() * kRndScale, *decimals);
    return true;
}

bool validate_cc(FunctionCall& call) {
    std::string number;
    if (!call.require(number, kMainTextArgument)) return false;
    call.value = long_text(card_type(number));
    return true;
}

// DecodeCC(encoded, #status#): the decoded number, with "1" in the status
// variable; a text that is no encoding gives the empty value and "0". Without
// a status reference the call fails. The number is never logged.
bool decode_cc(FunctionCall& call) {
    std::string encoded, status;
    if (!call.require(encoded, kMainTextArgument) || call.list_ended()) return false;
    if (!status_reference(call, status)) return false;
    std::optional<std::string> number = decode_card_number(encoded);
    if (!set_variable_ref(call.engine, status, number ? "1" : "0")) return false;
    if (number) call.value = std::move(*number);
    return true;
}

bool kiv_get_connection(FunctionCall& call) {
    call.value = "0";
    return true;
}

// valuelist(query.column) and quotedvaluelist(query.column): the column of
// every row of a named query, joined with ",". The argument is bare.
static bool query_column_list(FunctionCall& call, bool quoted) {
    std::string query, dot, column;
    if (!call.bare_token(query) || !call.bare_token(dot) || dot != "." || !call.bare_token(column)) return false;
    return value_list(call.engine, query, column, quoted, call.value);
}

bool value_list_function(FunctionCall& call) { return query_column_list(call, false); }
bool quoted_value_list_function(FunctionCall& call) { return query_column_list(call, true); }

bool unavailable(FunctionCall& call) {
    if (log_enabled(kLogError)) {
        log(kLogError, "Error: Function not available: ");
        log(kLogError, call.reference);
        log(kLogError, "\n");
    }
    return false;
}

}  // namespace kivora::builtin
