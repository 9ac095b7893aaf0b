#pragma once
// Mask patterns of the "_mask" validation rule and the card-number check.
#include <string_view>

namespace kivora {

// Card types that card_type reports; 0 is "not a valid card number".
enum CardType : int {
    kCardInvalid = 0,
    kCardAmex = 1,      // 15 digits beginning with 3
    kCardVisa = 2,      // beginning with 4
    kCardMaster = 3,    // beginning with 5
    kCardDiscover = 4,  // beginning with 6011
    kCardOther = 9,     // any other number that passes the check
};

// True when `value` matches one of the alternatives of `pattern` completely.
// Alternatives are separated by '|'; in an alternative
//   0 a digit, A a letter or digit, Z a letter, C a printable byte (not 0-31, 127),
//   ? a, z, c: any number (zero or more) of digits, letters or digits, letters,
//   printable bytes; "\x" the character x itself (also "\|"); anything else itself.
// A trailing lone '\' stands for itself. The match runs over the set of pattern
// positions reachable so far, so its time is value length times pattern length and
// no pattern, however many repeating classes it holds, makes it backtrack.
bool mask_matches(std::string_view pattern, std::string_view value);

// The card type of a card number: 15 or 16 digits passing the Luhn (mod 10) check.
// Any other length, a character other than a decimal digit, or a failed check
// gives kCardInvalid.
int card_type(std::string_view number);

}  // namespace kivora
