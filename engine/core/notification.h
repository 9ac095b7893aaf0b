#pragma once
// Mailing each error section to the site's administrator.
#include <string_view>

#include "engine/core/engine.h"

namespace kivora {

// Spools a notification mail when LogSendEmail and AdminEmail ask for one.
// Failures are silent: the error section has been written already.
void notify_administrator(Engine& engine, std::string_view code, std::string_view explanation,
                          std::string_view troubleshooting);

}  // namespace kivora
