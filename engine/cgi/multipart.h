#pragma once
// Decoding of multipart/form-data bodies: text parts become form variables,
// file parts are streamed into temporary files (upload_files.h) and recorded
// as uploads. Nested multipart/mixed parts (several files under one field)
// are followed one level deep.
//
// Decisions where the wire format leaves room:
//  - The boundary is the text behind "oundary=" in the content type, up to a
//    ';' or the end, without surrounding blanks or double quotes. A missing or
//    empty boundary, or one longer than 95 characters, fails the request.
//  - A "form-data" part header without a "name=" parameter ("filename=" does not
//    count) fails the request. A name or file name in double quotes ends at the
//    next quote; one without quotes runs up to ';' or the end of the line. Both
//    are cut at 99 characters. The client's file name is kept only as a value:
//    it never decides where the file is stored.
//  - A "Content-Type:" header with a boundary makes its part a container of
//    nested parts rather than a text or file part of its own.
//  - Header lines a part does not know (anything but a blank line while a part
//    is open) are skipped; the part's content starts behind the blank line.
//  - The body is read up to CONTENT_LENGTH bytes when that is given. When the
//    input ends inside a part, or before CONTENT_LENGTH bytes arrived, the body
//    is incomplete and decoding fails. The input ending between parts without
//    a closing boundary line ends decoding successfully.
//  - The text parts of one body may hold kMaxMultipartText bytes in all; more
//    fails the request, so a huge text part cannot exhaust memory.
// On every failure the temporary files made by this call are removed again and
// the tables are left as they were.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace kivora {

class CgiRequest;

inline constexpr std::size_t kMaxBodyLineChars = 2047;      // a header or boundary line is read in pieces of this
inline constexpr std::size_t kMaxPartNameChars = 99;        // field names and client file names are cut here
inline constexpr std::size_t kMaxBoundaryChars = 95;        // "\r\n--" + boundary fits the 99-byte stop pattern
inline constexpr std::size_t kMaxMultipartText = 16u * 1024u * 1024u;  // all text parts of one body

// Reads the body from `input` (binary) and fills request.submitted from its
// current end and request.uploads. The body length comes from CONTENT_LENGTH
// when that is set. False on a malformed part header, a full table, an
// incomplete body, or when no temporary file can be made.
bool decode_multipart(CgiRequest& request, std::string_view content_type, std::FILE* input);

// The same with the body length given: std::nullopt reads up to the end of the input.
bool decode_multipart(CgiRequest& request, std::string_view content_type, std::FILE* input,
                      std::optional<std::uint64_t> content_length);

// The boundary value named by a content type ("...; boundary=X"), or
// std::nullopt when there is none.
std::optional<std::string> boundary_of(std::string_view content_type);

}  // namespace kivora
