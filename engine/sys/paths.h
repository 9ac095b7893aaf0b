#pragma once
// Logical file names: how a name that a template gives for a file becomes a
// path on this machine, and whether the running template may read or write
// it. Templates never name a physical file; every file tag, profile tag, mail
// attachment and printed file goes through resolve_file_path.
//
// A name is either logical ("\data\guests.txt", mapped through the "File IO"
// entries of the configuration, the longest matching prefix winning) or
// relative to the running template's directory (".\guests.txt").
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/engine.h"

namespace kivora {

// Open-mode texts callers pass. A mode that contains "r" asks for read
// access; any other mode asks for write access, which needs both the entry's
// read and write permission.
inline constexpr std::string_view kReadMode = "r";
inline constexpr std::string_view kWriteMode = "w";
inline constexpr std::string_view kAppendMode = "a+";

// Resolves `name` into `physical_path` and checks the access that `mode`
// asks for. Sets "CurFileName__" to the name first. `password` is what the
// template gave (a file tag without a password attribute passes ""); with
// std::nullopt no password is compared at all (mail attachments).
//
// On a refusal the error page ("10510", "10520", "10530", "10650", "10660")
// has been written and the reason logged, and false is returned; a name with
// a directory in front of ".\" fails without a page. A name whose path would
// climb out of the mapped directory through ".." is refused like a name
// without a logical path ("10510") before anything else is looked at.
// For a logical name the physical path is filled in even when the access is
// then refused.
bool resolve_file_path(Engine& engine, std::string_view name, std::string& physical_path,
                       std::string_view mode, std::optional<std::string_view> password);

}  // namespace kivora
