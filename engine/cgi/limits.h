#pragma once
// Table sizes and cut lengths of the CGI gateway. Templates can observe every
// one of them (a 513th variable fails the request, a long cookie is cut), so
// they are part of the engine's behaviour, not tuning knobs.
#include <cstddef>

namespace kivora {

inline constexpr std::size_t kMaxSubmittedVariables = 512;  // URL + form variables
inline constexpr std::size_t kMaxCookies = 256;
inline constexpr std::size_t kMaxUploads = 64;
inline constexpr std::size_t kOutputBlockChars = 1023;      // characters per buffered output block
inline constexpr std::size_t kLookupCapacity = 1024;        // value buffers of every lookup: 1,023 characters count
inline constexpr std::size_t kCookieWorkChars = 1023;       // cookie names and values are cut here
// A URL-encoded body is read whole into memory; larger bodies fail the request
// instead of exhausting memory (file uploads stream to disk and have no such limit).
inline constexpr std::size_t kMaxUrlEncodedBody = 16u * 1024u * 1024u;

}  // namespace kivora
