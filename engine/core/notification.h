#pragma once
// Mailing each error section to the site's administrator.
#include <string_view>

#include "engine/core/engine.h"

namespace kivora {

// Spools a notification mail to AdminEmail when LogSendEmail is set and
// AdminEmail is not empty: the code, explanation and troubleshooting texts of
// an error section, sent by the spool flush at the end of the process.
// Failures are silent: the error section has been written already, and a
// message that could not be completed is never sent.
void notify_administrator(Engine& engine, std::string_view code, std::string_view explanation,
                          std::string_view troubleshooting);

}  // namespace kivora
