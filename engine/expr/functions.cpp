#include "engine/expr/functions.h"

#include <array>

#include "engine/core/engine.h"
#include "engine/expr/char_class.h"
#include "engine/expr/scanner.h"
#include "engine/template/print_row.h"

namespace kivora {
namespace {

using FunctionHandler = bool (*)(Engine&, ExprScanner&, std::string& value, const PrintRow&);

bool current_path(Engine& engine, ExprScanner&, std::string& value, const PrintRow&) {
    value = engine.template_dir;
    return true;
}

struct BuiltinFunction {
    std::string_view name;
    FunctionHandler handler;
};

constexpr std::array<BuiltinFunction, 1> kFunctions{{
    {"CurrentPath", current_path},
}};

const BuiltinFunction* find_function(std::string_view name) {
    for (const BuiltinFunction& function : kFunctions)
        if (iequals(function.name, name)) return &function;
    return nullptr;
}

}  // namespace

bool is_builtin_function(std::string_view name) { return find_function(name) != nullptr; }

bool call_builtin_function(Engine& engine, std::string& text, std::size_t capacity, const PrintRow& row) {
    ExprScanner scanner(text);
    std::string name;
    scanner.next_token(name);
    const BuiltinFunction* function = find_function(name);
    if (!function) return false;
    std::string value;
    if (!function->handler(engine, scanner, value, row)) return false;
    if (capacity > 0 && value.size() > capacity - 1) value.resize(capacity - 1);
    text = std::move(value);
    return true;
}

}  // namespace kivora
