#include "engine/cgi/multipart.h"

#include "engine/cgi/request.h"

namespace kivora {

// File uploads are not accepted yet: a multipart body fails the request
// cleanly instead of being half-read.
bool decode_multipart(CgiRequest&, std::string_view, std::FILE*) { return false; }

}  // namespace kivora
