#pragma once
// The engine's own encoding of card numbers, which DecodeCC reverses.
//
// Pages hand card numbers on (in hidden fields, cookies, stored rows) in this
// encoded form, so that they do not show as plain digit runs. It is a keyed
// scrambling of the digits with a check letter, not encryption: whoever has
// this code can decode a number. Keep real secrets out of pages.
//
// Encoded form: one encoded digit per digit of the number, then one check
// letter 'A' to 'W'. With d[i] the digits of the number and e[i] the encoded
// digits (i from 0, left to right), n the number of digits, K the digit key
// below and e[-1] = n mod 10:
//
//   e[i]   = (d[i] + K[i mod 16] + e[i-1]) mod 10
//   check  = 'A' + (n + sum of w[i] * e[i]) mod 23,  w[i] = (i mod 22) + 1
//
// and decoding runs backwards: d[i] = (e[i] - K[i mod 16] - e[i-1]) mod 10.
// Each encoded digit depends on the one before it, so runs of equal digits do
// not show through; the check letter refuses every text with one changed
// digit or two neighbouring digits swapped. Numbers of 1 to kMaxCardDigits
// digits are encoded; anything else, and any text that is not such an
// encoding, is refused.
// Decoded numbers must never be written to the log.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kivora {

inline constexpr std::size_t kMaxCardDigits = 32;
inline constexpr std::string_view kCardDigitKey = "7305918264519372";

// The encoded form of a number of 1 to kMaxCardDigits decimal digits;
// nullopt for any other text.
std::optional<std::string> encode_card_number(std::string_view digits);

// The number an encoded text stands for; nullopt when the text is not an
// encoding (wrong length, a character out of place, a wrong check letter).
std::optional<std::string> decode_card_number(std::string_view encoded);

}  // namespace kivora
