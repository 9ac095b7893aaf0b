#include "engine/cgi/card.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace kivora {
namespace {

enum class MaskClass {
    Digit,      // 0 ?
    Alnum,      // A a
    Letter,     // Z z
    Printable,  // C c
    Literal,    // any other character, or one escaped by '\'
};

struct MaskElement {
    MaskClass kind;
    bool repeats;  // zero or more characters of the class
    char literal;  // the character of a Literal element
};

struct ClassChar {
    char pattern;
    MaskClass kind;
    bool repeats;
};

constexpr ClassChar kClassChars[] = {
    {'0', MaskClass::Digit, false},     {'?', MaskClass::Digit, true},
    {'A', MaskClass::Alnum, false},     {'a', MaskClass::Alnum, true},
    {'Z', MaskClass::Letter, false},    {'z', MaskClass::Letter, true},
    {'C', MaskClass::Printable, false}, {'c', MaskClass::Printable, true},
};

constexpr char kAlternativeSeparator = '|';
constexpr char kEscape = '\\';

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool element_accepts(const MaskElement& element, unsigned char c) {
    switch (element.kind) {
        case MaskClass::Digit: return is_digit(c);
        case MaskClass::Alnum: return is_digit(c) || is_letter(c);
        case MaskClass::Letter: return is_letter(c);
        case MaskClass::Printable: return c >= 32 && c != 127;
        case MaskClass::Literal: return c == static_cast<unsigned char>(element.literal);
    }
    return false;
}

MaskElement element_for(char c) {
    for (const ClassChar& entry : kClassChars)
        if (entry.pattern == c) return {entry.kind, entry.repeats, 0};
    return {MaskClass::Literal, false, c};
}

// Reads the alternative that starts at `pos` and moves `pos` behind it.
// `more` tells whether a separator followed it, so that another one (perhaps
// empty) comes next.
std::vector<MaskElement> next_alternative(std::string_view pattern, std::size_t& pos, bool& more) {
    std::vector<MaskElement> elements;
    more = false;
    while (pos < pattern.size()) {
        char c = pattern[pos++];
        if (c == kAlternativeSeparator) {
            more = true;
            return elements;
        }
        if (c == kEscape && pos < pattern.size()) {
            elements.push_back({MaskClass::Literal, false, pattern[pos++]});
            continue;
        }
        elements.push_back(element_for(c));
    }
    return elements;
}

// Marks every position reachable from the marked ones without consuming a
// character: a repeating element may match nothing.
void close_over_empty(const std::vector<MaskElement>& elements, std::vector<char>& active) {
    for (std::size_t i = 0; i < elements.size(); ++i)
        if (active[i] && elements[i].repeats) active[i + 1] = 1;
}

bool alternative_matches(const std::vector<MaskElement>& elements, std::string_view value) {
    // active[i]: the elements before i have matched the value read so far.
    std::vector<char> active(elements.size() + 1, 0), next(elements.size() + 1, 0);
    active[0] = 1;
    close_over_empty(elements, active);
    for (char raw : value) {
        const auto c = static_cast<unsigned char>(raw);
        std::fill(next.begin(), next.end(), 0);
        bool any = false;
        for (std::size_t i = 0; i < elements.size(); ++i) {
            if (!active[i] || !element_accepts(elements[i], c)) continue;
            next[elements[i].repeats ? i : i + 1] = 1;
            any = true;
        }
        if (!any) return false;
        close_over_empty(elements, next);
        active.swap(next);
    }
    return active[elements.size()] != 0;
}

constexpr std::size_t kShortCardDigits = 15;
constexpr std::size_t kLongCardDigits = 16;

// Luhn check: from the right, the check digit has weight 1 and the others
// alternate 2, 1, 2, ...; products of 10 or more count as the sum of their digits.
bool passes_luhn(std::string_view digits) {
    int sum = 0;
    const std::size_t last = digits.size() - 1;
    for (std::size_t i = 0; i < last; ++i) {
        const int weight = (last - i) % 2 == 1 ? 2 : 1;
        int product = (digits[i] - '0') * weight;
        if (product >= 10) product = product / 10 + product % 10;
        sum += product;
    }
    return digits[last] - '0' == (10 - sum % 10) % 10;
}

}  // namespace

bool mask_matches(std::string_view pattern, std::string_view value) {
    std::size_t pos = 0;
    bool more = true;
    while (more)
        if (alternative_matches(next_alternative(pattern, pos, more), value)) return true;
    return false;
}

int card_type(std::string_view number) {
    if (number.size() != kShortCardDigits && number.size() != kLongCardDigits) return kCardInvalid;
    for (char c : number)
        if (!is_digit(static_cast<unsigned char>(c))) return kCardInvalid;
    if (!passes_luhn(number)) return kCardInvalid;
    if (number.size() == kShortCardDigits && number.front() == '3') return kCardAmex;
    if (number.front() == '4') return kCardVisa;
    if (number.front() == '5') return kCardMaster;
    if (number.starts_with("6011")) return kCardDiscover;
    return kCardOther;
}

}  // namespace kivora
