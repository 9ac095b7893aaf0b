#pragma once
// The profile tags kivGetProfile and kivPutProfile, which read and write a
// key of a profile (INI) file reached through a logical file name, and the
// attribute reader that the system tags (profile, socket and run tags) share.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "engine/template/evaluation.h"
#include "engine/template/tag_table.h"

namespace kivora {

// How an attribute's value is read.
enum class AttributeKind {
    Expanded,  // value token, #...# references expanded at once
    Raw,       // value token as written
    Signed,    // value token with a leading lone sign joined on, as written
};

struct SystemAttribute {
    std::string_view name;  // compared without regard to case
    std::string* value;     // receives the value
    AttributeKind kind = AttributeKind::Expanded;
    std::size_t capacity = kValueCapacity;  // the value is cut to capacity - 1
    bool given = false;                     // the attribute was read
    int order = 0;                          // when given: 1 for the first attribute read, 2 for the next ...
};

// Reads attributes up to and including ">". Unknown tokens are passed over; a
// known name not followed by "=" and a value, a failed expansion or the end
// of the text first fail the tag.
bool read_system_attributes(Engine& engine, ExprScanner& scanner, std::span<SystemAttribute> attributes);

BlockResult kiv_get_profile(TagCall& call);
BlockResult kiv_put_profile(TagCall& call);

}  // namespace kivora
