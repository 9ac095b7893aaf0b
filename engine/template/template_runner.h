#pragma once
// Loading and running template files, and the response around a run.
#include <string>

#include "engine/core/engine.h"

namespace kivora {

// Loads and runs one template: 1 ran to its end, 0 failed or aborted,
// -1 a loop exit tag ended it.
int run_template(Engine& engine, const std::string& path);
// Runs the request's template and writes the response.
void run_template_request(Engine& engine);

}  // namespace kivora
