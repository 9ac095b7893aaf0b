#include "engine/core/engine.h"

namespace kivora {

// Members are released in reverse order of declaration: the request settings,
// then the request; files left open by templates are closed by their own
// owner once the file tags keep state here.
Engine::~Engine() = default;

}  // namespace kivora
