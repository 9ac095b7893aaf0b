#include "engine/sys/file_tags.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <functional>
#include <span>
#include <string>

#include "engine/core/error_codes.h"
#include "engine/core/error_page.h"
#include "engine/core/log.h"
#include "engine/expr/char_class.h"
#include "engine/sys/open_files.h"
#include "engine/sys/paths.h"
#include "engine/template/evaluation.h"
#include "engine/template/substitution.h"
#include "engine/template/variables.h"

namespace kivora {
namespace {

constexpr std::string_view kSucceeded = " succeeded\n";
constexpr std::string_view kFailed = " failed\n";

// ---------------------------------------------------------------------------
// Attributes: a name, "=", and a value read with the value reader.

struct AttributeSlot {
    std::string_view name;                  // compared without regard to case
    std::string* value;                     // receives the value
    bool expand = true;                     // #...# references are expanded at once
    std::size_t capacity = kValueCapacity;  // the value is cut to capacity - 1
    bool given = false;                     // the attribute was read
};

// Called with the index of each slot as soon as its value is read; false
// fails the tag there.
using AttributeCheck = std::function<bool(std::size_t index)>;

AttributeSlot* find_slot(std::span<AttributeSlot> slots, std::string_view word) {
    for (AttributeSlot& slot : slots)
        if (iequals(slot.name, word)) return &slot;
    return nullptr;
}

// Reads attributes up to and including ">". Unknown tokens are passed over;
// a known name not followed by "=", a failed expansion or the end of the
// text first fail the tag.
bool read_attributes(Engine& engine, ExprScanner& scanner, std::span<AttributeSlot> slots,
                     const AttributeCheck& check = {}) {
    std::string token;
    for (;;) {
        const TokenCode code = scanner.next_value_token(true, token);
        if (code == TokenCode::End) return false;
        if (code == TokenCode::Punctuation && token == ">") return true;
        AttributeSlot* slot = code == TokenCode::StringLiteral ? nullptr : find_slot(slots, token);
        if (slot == nullptr) continue;
        if (scanner.next_value_token(true, token) == TokenCode::End || token != "=") return false;
        if (scanner.next_value_token(false, *slot->value, slot->capacity) == TokenCode::End) return false;
        if (slot->expand && !substitute_expressions(engine, false, *slot->value, slot->capacity)) return false;
        slot->given = true;
        if (check && !check(static_cast<std::size_t>(slot - slots.data()))) return false;
    }
}

// ---------------------------------------------------------------------------
// Small shared steps

void log_trace(std::string_view text) {
    if (log_enabled(kLogTrace)) log(kLogTrace, text);
}

void log_line(int level, std::string_view label, std::string_view text) {
    if (!log_enabled(level)) return;
    std::string line(label);
    line.append(text);
    line += '\n';
    log(level, line);
}

// Stores "1" or "0" in the ret variable when the tag has one.
bool store_flag(Engine& engine, const std::string& variable, bool flag) {
    return variable.empty() || set_variable_ref(engine, variable, flag ? "1" : "0");
}

// Ends the delete, copy and rename tags: the outcome completes their log
// line and goes into "ret".
BlockResult finish_file_operation(Engine& engine, const std::string& ret, bool succeeded) {
    log_trace(succeeded ? kSucceeded : kFailed);
    return store_flag(engine, ret, succeeded) ? BlockResult::Completed : BlockResult::Failed;
}

BlockResult result_of(bool ok) { return ok ? BlockResult::Completed : BlockResult::Failed; }

// ---------------------------------------------------------------------------
// kivFileOpen's words

struct ModeWord {
    std::string_view word;  // the "mode" attribute, without regard to case
    OpenMode mode;
    std::string_view access;  // the mode text the access check is given
};

constexpr std::array kModeWords{
    ModeWord{"write", OpenMode::Write, kWriteMode},
    ModeWord{"append", OpenMode::Append, kAppendMode},
    ModeWord{"insert", OpenMode::Append, kAppendMode},
};
constexpr ModeWord kDefaultMode{"read", OpenMode::Read, kReadMode};

// "read", any other word and no mode at all read the file.
const ModeWord& mode_of(std::string_view word) {
    for (const ModeWord& row : kModeWords)
        if (iequals(row.word, word)) return row;
    return kDefaultMode;
}

// Lock words that keep other requests from reading, writing or both; any
// other text shares the file.
constexpr std::array<std::string_view, 3> kDenyingLocks{"Read", "Write", "Read Write"};

Sharing sharing_of(std::string_view lock) {
    for (std::string_view word : kDenyingLocks)
        if (iequals(word, lock)) return Sharing::Exclusive;
    return Sharing::Shared;
}

// ---------------------------------------------------------------------------
// The read and write tags: "file" names a handle, looked up as soon as read.

constexpr std::size_t kFileSlot = 0;

AttributeCheck handle_lookup(Engine& engine, const std::string& name, FileHandle*& handle) {
    return [&engine, &name, &handle](std::size_t index) {
        if (index != kFileSlot) return true;
        handle = find_handle(engine, name);
        return handle != nullptr;
    };
}

BlockResult get_tag(TagCall& call, bool whole_line) {
    Engine& engine = call.engine;
    std::string file_name, result;
    FileHandle* handle = nullptr;
    std::array slots{AttributeSlot{"file", &file_name}, AttributeSlot{"result", &result, false}};
    if (!read_attributes(engine, call.scanner, slots, handle_lookup(engine, file_name, handle)))
        return BlockResult::Failed;
    if (!slots[kFileSlot].given || !slots[1].given) {
        report_error(engine, kErrTagAttribute);
        return BlockResult::Failed;
    }
    return result_of(read_from_handle(engine, *handle, whole_line, result));
}

BlockResult put_tag(TagCall& call, bool with_line_end) {
    Engine& engine = call.engine;
    std::string file_name, value;
    FileHandle* handle = nullptr;
    std::array slots{AttributeSlot{"file", &file_name}, AttributeSlot{"value", &value, false, kResultCapacity}};
    if (!read_attributes(engine, call.scanner, slots, handle_lookup(engine, file_name, handle)))
        return BlockResult::Failed;
    if (!slots[kFileSlot].given || !slots[1].given) {
        report_error(engine, kErrTagAttribute);
        return BlockResult::Failed;
    }
    if (!substitute_expressions(engine, false, value, kResultCapacity)) return BlockResult::Failed;
    if (!handle->file.is_open()) return BlockResult::Failed;
    if (!write_to_handle(*handle, value, with_line_end)) {
        log_line(kLogError, "Error: Write to file failed: ", handle->file_name);
        return BlockResult::Failed;
    }
    log_line(kLogTrace, "Write to file with: ", value);
    return BlockResult::Completed;
}

// ---------------------------------------------------------------------------
// Copying

bool same_file(const std::string& a, const std::string& b) {
    struct stat first {}, second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// Copies a regular file over another, replacing it at once: a reader (or a
// request killed half-way) sees the old target or the whole copy, never a
// part. A file is never copied onto itself, and an existing target must be a
// writable regular file, as when it is opened for writing.
bool copy_file(const std::string& from, const std::string& to) {
    const platform::UniqueFd source = open_regular_file(from, OpenMode::Read);
    if (!source.valid() || same_file(from, to)) return false;
    struct stat existing {};
    if (::stat(to.c_str(), &existing) != 0) return errno == ENOENT && platform::replace_with_copy(source.get(), to);
    if (!S_ISREG(existing.st_mode) || ::access(to.c_str(), W_OK) != 0) return false;
    return platform::replace_with_copy(source.get(), to, existing.st_mode & 07777);
}

// The source and target of kivFileCopy and kivFileRename.
struct TransferAttributes {
    std::string from, to, ret, from_password, to_password;
    std::array<AttributeSlot, 5> slots{AttributeSlot{"from", &from}, AttributeSlot{"to", &to},
                                       AttributeSlot{"ret", &ret, false}, AttributeSlot{"fromPassword", &from_password},
                                       AttributeSlot{"toPassword", &to_password}};
    TransferAttributes() = default;
    TransferAttributes(const TransferAttributes&) = delete;
    TransferAttributes& operator=(const TransferAttributes&) = delete;
};

// Logs "<label><from>To File: <to>" (the outcome completes the line).
void log_transfer(std::string_view label, const TransferAttributes& names) {
    if (!log_enabled(kLogTrace)) return;
    log(kLogTrace, std::string(label) + names.from + "To File: " + names.to);
}

}  // namespace

// <kivFileOpen name=... mode=... lock=... as=... ret=... Password=...>
// The handle joins the list before the attributes are read, so even a failed
// open leaves one (without a file) behind.
BlockResult kiv_file_open(TagCall& call) {
    Engine& engine = call.engine;
    FileHandle* handle = engine.files.add();
    if (handle == nullptr) {
        log(kLogError, "Error: Too many files opened by the template\n");
        return BlockResult::Failed;
    }
    std::string password;
    std::array slots{AttributeSlot{"name", &handle->file_name}, AttributeSlot{"mode", &handle->mode},
                     AttributeSlot{"lock", &handle->lock},      AttributeSlot{"as", &handle->handle_name},
                     AttributeSlot{"ret", &handle->result_variable, false},
                     AttributeSlot{"Password", &password}};
    if (!read_attributes(engine, call.scanner, slots) || !slots[0].given) return BlockResult::Failed;

    const ModeWord& mode = mode_of(handle->mode);
    std::string path;
    if (!resolve_file_path(engine, handle->file_name, path, mode.access, password)) return BlockResult::Failed;
    log_line(kLogTrace, "File Name=", path);
    const bool opened = handle->file.open(path, mode.mode, sharing_of(handle->lock));
    if (handle->result_variable.empty()) return BlockResult::Completed;
    if (!opened && log_enabled(kLogWarning))
        log(kLogWarning, "Warning: File open on " + handle->file_name + " failed!\n");
    return result_of(store_flag(engine, handle->result_variable, opened));
}

BlockResult kiv_file_get_line(TagCall& call) { return get_tag(call, true); }
BlockResult kiv_file_get_char(TagCall& call) { return get_tag(call, false); }
BlockResult kiv_file_put_line(TagCall& call) { return put_tag(call, true); }
BlockResult kiv_file_put_char(TagCall& call) { return put_tag(call, false); }

// <kivFileClose file=...>; without "file" the tag does nothing.
BlockResult kiv_file_close(TagCall& call) {
    Engine& engine = call.engine;
    std::string file_name;
    FileHandle* handle = nullptr;
    std::array slots{AttributeSlot{"file", &file_name}};
    if (!read_attributes(engine, call.scanner, slots, handle_lookup(engine, file_name, handle)))
        return BlockResult::Failed;
    if (handle != nullptr) close_handle(engine, *handle);
    return BlockResult::Completed;
}

// <kivFileDelete name=... ret=... Password=...>: the name must be writable.
BlockResult kiv_file_delete(TagCall& call) {
    Engine& engine = call.engine;
    std::string name, ret, password;
    std::array slots{AttributeSlot{"name", &name}, AttributeSlot{"ret", &ret, false},
                     AttributeSlot{"Password", &password}};
    if (!read_attributes(engine, call.scanner, slots)) return BlockResult::Failed;
    if (log_enabled(kLogTrace)) log(kLogTrace, "Delete File: " + name);
    std::string path;
    if (!resolve_file_path(engine, name, path, kWriteMode, password)) return BlockResult::Failed;
    return finish_file_operation(engine, ret, ::unlink(path.c_str()) == 0);
}

// <kivFileCopy from=... to=... ret=...>: a refused source or target is
// recorded in "ret" like a failed copy, and the template goes on.
BlockResult kiv_file_copy(TagCall& call) {
    Engine& engine = call.engine;
    TransferAttributes names;
    if (!read_attributes(engine, call.scanner, names.slots)) return BlockResult::Failed;
    log_transfer("Copy File: ", names);
    std::string source, target;
    const bool copied = resolve_file_path(engine, names.from, source, kReadMode, names.from_password) &&
                        resolve_file_path(engine, names.to, target, kWriteMode, names.to_password) &&
                        copy_file(source, target);
    return finish_file_operation(engine, names.ret, copied);
}

// <kivFileRename from=... to=... ret=...>: an existing target is never
// replaced.
BlockResult kiv_file_rename(TagCall& call) {
    Engine& engine = call.engine;
    TransferAttributes names;
    if (!read_attributes(engine, call.scanner, names.slots)) return BlockResult::Failed;
    log_transfer("Rename File: ", names);
    std::string source, target;
    if (!resolve_file_path(engine, names.from, source, kReadMode, names.from_password) ||
        !resolve_file_path(engine, names.to, target, kWriteMode, names.to_password))
        return BlockResult::Failed;
    const bool renamed = platform::rename_no_replace(source, target) == platform::ClaimResult::Claimed;
    return finish_file_operation(engine, names.ret, renamed);
}

}  // namespace kivora
