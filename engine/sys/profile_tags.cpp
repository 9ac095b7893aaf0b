/*
 * Implements kivGetProfile and kivPutProfile, plus the attribute reader shared by the system tags.
 * Each profile tag reads its attributes through read_system_attributes into a ProfileRequest and
 * insists on a section, a key and a file. It then resolves the logical file name through
 * resolve_file_path, in read or write mode and with the template's password, before calling the
 * platform profile functions. kivGetProfile cuts the value to a limit taken from Size and stores
 * it in the variable named by Result or Value. kivPutProfile writes the expanded Result or Value
 * text as the key's value.
 */
#include "engine/sys/profile_tags.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>

#include "engine/core/error_codes.h"
#include "engine/core/error_page.h"
#include "engine/core/log.h"
#include "engine/expr/char_class.h"
#include "engine/platform/profile.h"
#include "engine/sys/paths.h"
#include "engine/template/substitution.h"
#include "engine/template/variables.h"

namespace kivora {
namespace {

// The File value is cut to capacity - 1, that is 255 characters.
constexpr std::size_t kProfileFileCapacity = 256;  // logical file names of the profile tags
constexpr std::size_t kDefaultReadSize = 1024;     // characters read without a Size attribute

// Returns the first attribute whose name matches `word` regardless of case, or nullptr, which
// makes the caller skip the token.
SystemAttribute* find_attribute(std::span<SystemAttribute> attributes, std::string_view word) {
    for (SystemAttribute& attribute : attributes)
        if (iequals(attribute.name, word)) return &attribute;
    return nullptr;
}

// Signed attributes use next_signed_token so that a leading lone sign is joined to the value.
// Expanded attributes then have their #...# references substituted within the same capacity.
// `given` is set only after both steps succeed, so a failed read leaves it false.
bool read_value(Engine& engine, ExprScanner& scanner, SystemAttribute& attribute) {
    const bool is_signed = attribute.kind == AttributeKind::Signed;
    const TokenCode code = is_signed ? scanner.next_signed_token(false, *attribute.value, attribute.capacity)
                                     : scanner.next_value_token(false, *attribute.value, attribute.capacity);
    if (code == TokenCode::End) return false;
    if (attribute.kind == AttributeKind::Expanded &&
        !substitute_expressions(engine, false, *attribute.value, attribute.capacity))
        return false;
    attribute.given = true;
    return true;
}

// What both profile tags read.
struct ProfileRequest {
    // Result and Value both write into `target`, so when a tag gives both, the one read later
    // wins.
    std::string section, key, file, target, size, password;
    bool size_given = false;
};

// Reads the attributes and checks that section, key and file have values.
bool read_profile_request(TagCall& call, ProfileRequest& request, bool writing) {
    // For kivPutProfile the target is the text to write, so it is expanded and may reach
    // kResultCapacity. For kivGetProfile it names the variable to set, so it is kept as written.
    const AttributeKind target_kind = writing ? AttributeKind::Expanded : AttributeKind::Raw;
    const std::size_t target_capacity = writing ? kResultCapacity : kValueCapacity;
    std::array attributes{
        SystemAttribute{"Section", &request.section},
        SystemAttribute{"Key", &request.key},
        SystemAttribute{"File", &request.file, AttributeKind::Expanded, kProfileFileCapacity},
        SystemAttribute{"Result", &request.target, target_kind, target_capacity},
        SystemAttribute{"Value", &request.target, target_kind, target_capacity},
        SystemAttribute{"Size", &request.size, AttributeKind::Raw},
        SystemAttribute{"Password", &request.password},
    };
    if (!read_system_attributes(call.engine, call.scanner, attributes)) return false;
    // Index 5 is Size; this depends on the order of the array above.
    request.size_given = attributes[5].given;
    // A value that expanded to nothing counts as missing, just like an absent attribute. Target
    // and password are not checked here.
    if (request.section.empty() || request.key.empty() || request.file.empty()) {
        if (log_enabled(kLogError)) log(kLogError, "Error: section, key, and fname fields should have values\n");
        report_error(call.engine, kErrProfileTagIncomplete);
        return false;
    }
    return true;
}

// The most characters kivGetProfile keeps: Size - 1 (its buffer holds the
// terminator too), kDefaultReadSize - 1 without Size. Nothing for a Size
// below 1; std::nullopt when Size is not a whole number.
std::optional<std::size_t> read_limit(Engine& engine, const ProfileRequest& request) {
    // Examples: Size=10 keeps at most 9 characters; without Size the limit is 1023.
    if (!request.size_given) return kDefaultReadSize - 1;
    std::string value;
    // Size is evaluated as an expression; a negative return from compute_exp means the evaluation
    // failed.
    if (compute_exp(engine, request.size, value, kValueCapacity) < 0) return std::nullopt;
    if (!is_integer_text(value)) return std::nullopt;
    const long size = std::strtol(value.c_str(), nullptr, 10);
    // A Size of 0 or below gives a limit of 0, so the stored value is always empty and the
    // not-found warning is logged.
    if (size < 1) return 0;
    return static_cast<std::size_t>(size) - 1;
}

void warn_not_found(const ProfileRequest& request) {
    if (!log_enabled(kLogWarning)) return;
    std::string line = "Warning: value not found for ";
    line.append(request.key).append(" in section ").append(request.section).append("\n");
    log(kLogWarning, line);
}

}  // namespace

// Tokens are consumed until ">". String literals are never taken as names. A repeated known name
// is read again, so its value is overwritten and its order renewed.
bool read_system_attributes(Engine& engine, ExprScanner& scanner, std::span<SystemAttribute> attributes) {
    std::string token;
    int read = 0;
    for (;;) {
        const TokenCode code = scanner.next_value_token(true, token);
        if (code == TokenCode::End) return false;
        if (code == TokenCode::Punctuation && token == ">") return true;
        SystemAttribute* attribute = code == TokenCode::StringLiteral ? nullptr : find_attribute(attributes, token);
        if (attribute == nullptr) continue;
        if (scanner.next_value_token(true, token) == TokenCode::End || token != "=") return false;
        if (!read_value(engine, scanner, *attribute)) return false;
        // `order` lets callers tell which of two attributes came later; kivSocketOpen uses it to
        // choose between DomainName and IPAddress.
        attribute->order = ++read;
    }
}

BlockResult kiv_get_profile(TagCall& call) {
    Engine& engine = call.engine;
    ProfileRequest request;
    if (!read_profile_request(call, request, false)) return BlockResult::Failed;
    // The limit is checked before the file is resolved, so a bad Size fails the tag before
    // "CurFileName__" is set or the file is looked at.
    const std::optional<std::size_t> limit = read_limit(engine, request);
    if (!limit) return BlockResult::Failed;
    std::string physical;
    if (!resolve_file_path(engine, request.file, physical, kReadMode, request.password)) return BlockResult::Failed;

    // value_or("") makes a missing key and an empty value look the same.
    std::string value = platform::profile_get(physical, request.section, request.key).value_or("");
    value.resize(std::min(value.size(), *limit));
    // The warning also fires when the key exists but Size cut its value to nothing.
    if (value.empty()) warn_not_found(request);
    return set_variable_ref(engine, request.target, value) ? BlockResult::Completed : BlockResult::Failed;
}

BlockResult kiv_put_profile(TagCall& call) {
    Engine& engine = call.engine;
    ProfileRequest request;
    if (!read_profile_request(call, request, true)) return BlockResult::Failed;
    std::string physical;
    // kWriteMode needs both the read and the write permission of the file entry.
    if (!resolve_file_path(engine, request.file, physical, kWriteMode, request.password)) return BlockResult::Failed;
    // request.target holds the expanded Value/Result text here, not a variable name.
    const bool written = platform::profile_put(physical, request.section, request.key, request.target);
    return written ? BlockResult::Completed : BlockResult::Failed;
}

}  // namespace kivora
