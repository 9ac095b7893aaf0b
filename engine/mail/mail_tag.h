#pragma once
// kivMail: one spooled message per row or group, written through the print
// machinery with the level's header fields rendered against the row.
#include <string_view>

#include "engine/core/engine.h"
#include "engine/expr/scanner.h"

namespace kivora {

// The tag, with the scanner right behind its name.
bool kiv_mail(Engine& engine, ExprScanner& scanner, std::string_view text);

}  // namespace kivora
