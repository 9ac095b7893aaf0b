// The function names that check mode accepts in a call.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace kivora {

inline constexpr std::size_t kCheckFunctionNameCount = 54;

// The names in table order. The run-time function library knows a few more
// (WeekDay, Escape, KivGetConnection, UploadFile) that check mode rejects.
extern const std::array<std::string_view, kCheckFunctionNameCount> kCheckFunctionNames;

// True when `name` is in the table, compared without regard to ASCII case.
bool is_function_name(std::string_view name);

}  // namespace kivora
