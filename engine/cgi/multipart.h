#pragma once
// Decoding of multipart/form-data bodies: text parts become form variables,
// file parts are streamed into temporary files and recorded as uploads.
#include <cstdio>
#include <string>
#include <string_view>

namespace kivora {

class CgiRequest;

// Reads the body from `input` (binary) and fills request.submitted from its
// current end and request.uploads. False on a malformed part header, a full
// table or when no temporary directory can be had.
bool decode_multipart(CgiRequest& request, std::string_view content_type, std::FILE* input);

}  // namespace kivora
