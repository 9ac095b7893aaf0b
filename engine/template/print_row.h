#pragma once
// The row of a query that is being printed, as value lookup sees it: column
// names and values side by side. Empty outside a print loop.
#include <cstddef>
#include <span>
#include <string>

namespace kivora {

struct PrintRow {
    std::span<const std::string> names;
    std::span<const std::string> values;

    bool active() const { return !names.empty(); }
    // The value of the column named `name` (ASCII case-insensitive), or nullptr.
    const std::string* find(std::string_view name) const;
};

}  // namespace kivora
