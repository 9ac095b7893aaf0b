#pragma once
// Decoding of application/x-www-form-urlencoded pairs (query strings and
// ordinary POST bodies) into the submitted-variable table.
#include <string>
#include <string_view>
#include <vector>

namespace kivora {

struct NameValue {
    std::string name;
    std::string value;
};

// Decodes one name or value: '+' is a blank, "%XY" the byte it spells (at most
// two hex digits; "%4z" is byte 4), a '%' without a hex digit ends the text.
std::string url_decode_component(std::string_view text);

// Adds the pairs of `text` to `table`, merging a repeated name into the slot
// of its first occurrence among slots [start, table.size()) as "old,new".
// False when a slot beyond the 512th would be needed.
bool decode_url_encoded(std::string_view text, std::vector<NameValue>& table, std::size_t start);

}  // namespace kivora
