#include "engine/core/notification.h"

namespace kivora {

// The mail spool is not part of this build yet; nothing is sent.
void notify_administrator(Engine&, std::string_view, std::string_view, std::string_view) {}

}  // namespace kivora
