/*
 * Implements spool naming and the field encoding. Names carry a six-digit wrapping number between
 * a prefix and ".txt", and each field is a four-byte length, least significant byte first,
 * followed by its bytes. Reading measures the bytes left in the file once and checks every length
 * against that count before allocating. A cut-short or damaged file therefore fails instead of
 * growing a string beyond the file's size.
 */
#include "engine/mail/spool_format.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>

#include "engine/platform/unique_file.h"

namespace kivora {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Bytes between the current position and the end of the file.
bool bytes_left(int fd, std::uint64_t& left) {
    struct stat info {};
    const off_t position = ::lseek(fd, 0, SEEK_CUR);
    // Counting starts at the caller's current offset; a file size below that offset is treated as
    // unreadable.
    if (::fstat(fd, &info) != 0 || position < 0 || info.st_size < position) return false;
    left = static_cast<std::uint64_t>(info.st_size - position);
    return true;
}

bool read_field(int fd, std::uint64_t& left, std::string& value) {
    std::array<unsigned char, kSpoolLengthBytes> bytes{};
    if (left < bytes.size()) return false;
    if (platform::read_full(fd, reinterpret_cast<char*>(bytes.data()), bytes.size()) !=
        static_cast<long>(bytes.size()))
        return false;
    left -= bytes.size();
    std::uint64_t length = 0;
    // Bytes are combined from the last down, so the first byte ends up least significant: 05 00 00
    // 00 gives 5.
    for (std::size_t i = bytes.size(); i-- > 0;) length = (length << 8) | bytes[i];
    // A length beyond what the file holds is a file cut short, not a reason to allocate.
    if (length > left) return false;
    value.resize(static_cast<std::size_t>(length));
    if (platform::read_full(fd, value.data(), value.size()) != static_cast<long>(value.size())) return false;
    left -= length;
    return true;
}

}  // namespace

// 800000 gives 1, and so does anything above it; 0 gives 1 too.
long next_spool_number(long number) { return number >= kSpoolNumberMax ? 1 : number + 1; }

std::string spool_file_name(std::string_view prefix, long number) {
    char digits[24];
    // Every number up to kSpoolNumberMax fits the six digits; 42 becomes "000042".
    std::snprintf(digits, sizeof digits, "%06ld", number);
    std::string name(prefix);
    name += digits;
    name += kSpoolSuffix;
    return name;
}

long spool_number_of(std::string_view file_name) {
    // A name that is too short or has another suffix gives 0, which is never a spool number
    // because numbering starts at 1.
    if (file_name.size() < kSpoolNumberDigits + kSpoolSuffix.size() || !file_name.ends_with(kSpoolSuffix)) return 0;
    const std::string_view digits =
        file_name.substr(file_name.size() - kSpoolSuffix.size() - kSpoolNumberDigits, kSpoolNumberDigits);
    long number = 0;
    for (char c : digits) {
        if (!is_digit(c)) return 0;
        number = number * 10 + (c - '0');
    }
    return number;
}

bool is_final_spool_name(std::string_view file_name) {
    // The name must be strictly longer than prefix plus suffix, so "mail.txt" alone does not
    // count.
    return file_name.size() > kSpoolFinalPrefix.size() + kSpoolSuffix.size() &&
           file_name.starts_with(kSpoolFinalPrefix) && file_name.ends_with(kSpoolSuffix);
}

bool append_spool_field(std::string& out, std::string_view value) {
    // This is checked before anything is appended, so a refused value leaves out unchanged.
    if (value.size() > kSpoolFieldMax) return false;
    std::uint64_t length = value.size();
    for (std::size_t i = 0; i < kSpoolLengthBytes; ++i) {
        out += static_cast<char>(length & 0xFF);
        length >>= 8;
    }
    out += value;
    return true;
}

bool read_spool_fields(int fd, SpoolFields& fields) {
    std::uint64_t left = 0;
    if (!bytes_left(fd, left)) return false;
    // This order must match the order in which the writer appends fields, or values land in the
    // wrong members.
    for (std::string* field :
         {&fields.from, &fields.to, &fields.cc, &fields.subject, &fields.attachment, &fields.send_mode}) {
        if (!read_field(fd, left, *field)) return false;
    }
    return true;
}

}  // namespace kivora
