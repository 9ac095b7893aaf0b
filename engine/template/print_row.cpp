/*
 * Case-insensitive column lookup for the printed row: the first matching name wins, and names
 * beyond the shorter span are never compared.
 */
#include "engine/template/print_row.h"

#include "engine/expr/char_class.h"

namespace kivora {

const std::string* PrintRow::find(std::string_view name) const {
    for (std::size_t i = 0; i < names.size() && i < values.size(); ++i)
        if (iequals(names[i], name)) return &values[i];
    return nullptr;
}

}  // namespace kivora
