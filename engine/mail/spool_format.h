// The spool file: one mail message per file, its names, and its fields.
//
// A spool file holds six length-prefixed fields and then the body:
//
//   from, to, cc, subject, attachment, send mode   each: 4-byte length, least
//                                                  significant byte first, then
//                                                  that many bytes
//   body                                           every byte up to the end
//
// A field of length 0 counts as absent. While a message is written its file is
// "tmp" + number + ".txt" in the spool directory; when it is complete it is
// renamed to "mail" + number + ".txt", and keeps that name in the directories
// of sent and failed mail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kivora {

// Spool numbers run from 1 to this and then start again at 1.
inline constexpr long kSpoolNumberMax = 800000;
inline constexpr std::size_t kSpoolNumberDigits = 6;

inline constexpr std::string_view kSpoolTempPrefix = "tmp";    // a message being written
inline constexpr std::string_view kSpoolFinalPrefix = "mail";  // a complete message
inline constexpr std::string_view kSpoolSuffix = ".txt";

// Bytes of the length that precedes each field.
inline constexpr std::size_t kSpoolLengthBytes = 4;
// The longest field the length can describe.
inline constexpr std::uint64_t kSpoolFieldMax = 0xFFFFFFFFu;

// The number after the current one, wrapping from kSpoolNumberMax to 1.
long next_spool_number(long number);

// prefix + the number as six digits + ".txt", e.g. "mail000001.txt".
std::string spool_file_name(std::string_view prefix, long number);

// The number of a file name that ends in six digits and ".txt", whatever comes
// before ("*000042.txt" gives 42); 0 for any other name.
long spool_number_of(std::string_view file_name);

// True for a complete message's name: "mail" ... ".txt".
bool is_final_spool_name(std::string_view file_name);

// Appends one field (length and bytes); false when the value is too long for it.
bool append_spool_field(std::string& out, std::string_view value);

// The six fields at the head of a spool file, absent ones empty.
struct SpoolFields {
    std::string from;
    std::string to;
    std::string cc;
    std::string subject;
    std::string attachment;  // physical path of the file to attach
    std::string send_mode;   // "Text" or empty: text; anything else: binary
};

// Reads the six fields from the current position of `fd`, leaving it at the
// first byte of the body. False when the file ends inside a field (a file cut
// short) or cannot be read; no field is ever larger than the file.
bool read_spool_fields(int fd, SpoolFields& fields);

}  // namespace kivora
