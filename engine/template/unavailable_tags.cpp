// The one handler of every tag whose subsystem is not part of this build yet.
#include <string>

#include "engine/core/log.h"
#include "engine/template/tag_table.h"

namespace kivora {

BlockResult unavailable_tag(TagCall& call) {
    if (log_enabled(kLogError)) {
        std::string message = "Error: ";
        message.append(call.name).append(" is not available in this build\n");
        log(kLogError, message);
    }
    return BlockResult::Failed;
}

}  // namespace kivora
