#pragma once
// Inserting or updating a table row straight from a submitted form.
#include "engine/core/engine.h"

namespace kivora {

bool Form_DML(Engine& engine, RequestAction action);
bool show_next_page(Engine& engine);

}  // namespace kivora
