#pragma once
// The "EchoSQL" section of the diagnostic block after the page.
#include "engine/core/engine.h"

namespace kivora {

// When statements ran or queries were defined: the heading, then every kept
// statement and every query's SQL, each in <PRE>.
void write_sql_echo(Engine& engine);

}  // namespace kivora
