#pragma once
// Hidden-field validation rules of submitted forms.
#include <string_view>

namespace kivora {

struct Engine;

// True when every rule holds; otherwise the validation page has been written
// to the (buffered) response.
bool validate_form_fields(Engine& engine);

}  // namespace kivora
