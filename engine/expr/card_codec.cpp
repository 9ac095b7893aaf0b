/*
 * Scrambles a run of decimal digits into a chained run of encoded digits followed by a check
 * letter, and reverses it. Encoding adds each digit to a key digit and to the previous encoded
 * digit, starting from a seed taken from the length. Decoding first checks the length, that every
 * body character is a digit and the check letter. It then subtracts the same terms, using the
 * previous encoded digit, not the previous decoded one.
 */
#include "engine/expr/card_codec.h"

namespace kivora {
namespace {

constexpr int kDigitBase = 10;
// The check is taken modulo a prime above every digit difference, with weights
// 1 to kCheckModulus - 1: one changed digit, or two neighbours swapped, always
// changes it.
constexpr std::size_t kCheckModulus = 23;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
int digit_value(char c) { return c - '0'; }
char digit_char(int value) { return static_cast<char>('0' + value); }

int key_digit(std::size_t position) { return digit_value(kCardDigitKey[position % kCardDigitKey.size()]); }

bool all_digits(std::string_view text) {
    for (char c : text)
        if (!is_digit(c)) return false;
    return true;
}

// Weights cycle from 1 to 22: position 0 gets 1, position 21 gets 22 and position 22 gets 1 again.
std::size_t check_weight(std::size_t position) { return position % (kCheckModulus - 1) + 1; }

// The check letter of the encoded digits.
char check_letter(std::string_view encoded_digits) {
    // The sum starts at the length. For the encoded digits "12": 2 + 1*1 + 2*2 = 7, giving 'H'.
    std::size_t sum = encoded_digits.size();
    for (std::size_t i = 0; i < encoded_digits.size(); ++i)
        sum += check_weight(i) * static_cast<std::size_t>(digit_value(encoded_digits[i]));
    return static_cast<char>('A' + static_cast<int>(sum % kCheckModulus));
}

}  // namespace

std::optional<std::string> encode_card_number(std::string_view digits) {
    if (digits.empty() || digits.size() > kMaxCardDigits || !all_digits(digits)) return std::nullopt;
    std::string encoded;
    encoded.reserve(digits.size() + 1);
    // The chain is seeded from the length's last digit; a 16-digit number starts from 6.
    int previous = static_cast<int>(digits.size() % kDigitBase);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        previous = (digit_value(digits[i]) + key_digit(i) + previous) % kDigitBase;
        encoded += digit_char(previous);
    }
    encoded += check_letter(encoded);
    return encoded;
}

std::optional<std::string> decode_card_number(std::string_view encoded) {
    // There must be at least one digit plus the check letter, and at most kMaxCardDigits digits.
    if (encoded.size() < 2 || encoded.size() > kMaxCardDigits + 1) return std::nullopt;
    const std::string_view body = encoded.substr(0, encoded.size() - 1);
    if (!all_digits(body) || encoded.back() != check_letter(body)) return std::nullopt;
    std::string digits;
    digits.reserve(body.size());
    int previous = static_cast<int>(body.size() % kDigitBase);
    for (std::size_t i = 0; i < body.size(); ++i) {
        const int current = digit_value(body[i]);
        // + 2 * base keeps the sum positive before the remainder.
        digits += digit_char((current - key_digit(i) - previous + 2 * kDigitBase) % kDigitBase);
        // The next digit is unchained with this encoded digit, mirroring the encoder.
        previous = current;
    }
    return digits;
}

}  // namespace kivora
