#pragma once
// Running template files, and the response around a run.
#include <string>

#include "engine/core/engine.h"

namespace kivora {

// Loads and runs one template with a scanner of its own: 1 ran to its end,
// 0 failed or aborted, -1 a loop exit tag ended it. A failed run that has
// produced no error section of its own reports "12080".
int run_template(Engine& engine, const std::string& path);

// Runs the request's template and writes the response: with buffered output
// the header (redirect, cookie lines or the plain content type) is written
// after the run, before the kept page.
void run_template_request(Engine& engine);

}  // namespace kivora
