#include "engine/cgi/validation.h"

#include "engine/core/engine.h"

namespace kivora {

// Forms carry no validation rules the engine understands yet: every form passes.
bool validate_form_fields(Engine&) { return true; }

}  // namespace kivora
