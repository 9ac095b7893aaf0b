#include "engine/db/connections.h"

namespace kivora {

void close_all_connections() {}

}  // namespace kivora
