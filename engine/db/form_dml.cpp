#include "engine/db/form_dml.h"

#include "engine/core/log.h"

namespace kivora {

// Database access is not part of this build yet: a form action fails with a
// log line and the page stays as written so far.
bool Form_DML(Engine&, RequestAction) {
    log(3, "Error: database actions are not available\n");
    return false;
}

bool show_next_page(Engine&) { return false; }

}  // namespace kivora
