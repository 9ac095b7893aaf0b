// Number formatting: thousands separators, cents, currency, truth words, and
// Format with its named formats and picture masks.
//
// Numbers arrive as texts; only integer and decimal texts are numbers. Whole
// numbers are read into 64 bits and rounding to cents is done on doubles, so
// amounts beyond the 32-bit range are formatted exactly rather than wrapped.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

#include "engine/expr/char_class.h"
#include "engine/expr/function_call.h"

namespace kivora::builtin {
namespace {

// Capacities handed to call.require and call.next for Format's value and picture;
// kFormatPictureArgument also caps how many decimals apply_picture asks fixed_text for.
constexpr std::size_t kFormatValueArgument = 4096;
constexpr std::size_t kFormatPictureArgument = 2048;
constexpr std::size_t kDigitsPerGroup = 3;
constexpr int kCentDecimals = 2;

// Every formatter checks this first and returns nullopt on failure, so the function call fails
// without setting its value.
bool is_number(std::string_view text) { return is_decimal_text(text); }

// The number at the beginning of a text, as "%lf" reads it; nullopt when the
// value is not finite.
std::optional<double> double_value(const std::string& text) {
    // strtod skips leading white space and stops at the first character it cannot use, so anything
    // after the number is ignored; an infinite or NaN result is refused.
    const double value = std::strtod(text.c_str(), nullptr);
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

// A whole number read like "%ld", but into 64 bits (saturating).
std::optional<std::int64_t> wide_value(std::string_view text) {
    std::size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    // An empty text, a lone sign or a sign not followed by a digit gives nullopt; reading stops at
    // the first non-digit, so "12.5" reads as 12.
    if (at >= text.size() || text[at] < '0' || text[at] > '9') return std::nullopt;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    std::int64_t magnitude = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        const int digit = text[at] - '0';
        // Once another digit would pass INT64_MAX the magnitude sticks there: 9223372036854775807
        // reads exactly, while 9223372036854775808 and anything longer read as
        // 9223372036854775807.
        magnitude = magnitude > (kMax - digit) / 10 ? kMax : magnitude * 10 + digit;
    }
    // The negative side saturates at -INT64_MAX, one above the 64-bit minimum, so
    // "-9223372036854775808" gives -9223372036854775807.
    return negative ? -magnitude : magnitude;
}

// Multiply by 100, round half up to a whole number, multiply by 0.01.
double round_to_cents(double value) { return std::floor(value * 100 + 0.5) * 0.01; }

// `digits` with ',' between groups of three, counted from the right.
std::string grouped(std::string_view digits) {
    std::string out;
    out.reserve(digits.size() + digits.size() / kDigitsPerGroup);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // For "1234567", seven digits, separators go before the digits at index 1 and 4, where 6
        // and 3 digits remain to their right: "1,234,567".
        if (i > 0 && (digits.size() - i) % kDigitsPerGroup == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// A number text with separators inserted into the digits before its '.' (or
// its end); a leading sign stays in front and never gets a separator after it.
std::string grouped_number_text(std::string_view text) {
    std::size_t sign = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    // Without a '.' find gives npos and min turns it into the text's end, so everything after the
    // sign is grouped: "-1234.5" gives "-1,234.5", "+1234" gives "+1,234".
    const std::size_t point = std::min(text.find('.'), text.size());
    std::string out(text.substr(0, sign));
    out += grouped(text.substr(sign, point - sign));
    out += text.substr(point);
    return out;
}

// Standard format and NumberFormat: a text with '.' is rounded to cents and keeps at most two
// decimals, an integer text gets none; the whole part is grouped with ','.
std::optional<std::string> number_text(const std::string& text) {
    if (!is_number(text)) return std::nullopt;
    const std::size_t point = text.find('.');
    std::string fraction;
    double whole = 0;
    bool negative = false;
    if (point != std::string::npos) {
        std::optional<double> value = double_value(text);
        if (!value) return std::nullopt;
        const double rounded = round_to_cents(*value);
        // The rounded value is written with as many decimals as the input had, then only '.' and
        // up to two digits are kept: "1234.567" is written "1234.570" and keeps ".57", while
        // "1234.5" keeps ".5".
        const std::string written = fixed_text(rounded, static_cast<int>(text.size() - point - 1));
        const std::size_t written_point = written.find('.');
        if (written_point != std::string::npos) fraction = written.substr(written_point, 1 + kCentDecimals);
        whole = std::trunc(std::strtod(written.c_str(), nullptr));
        // The sign is taken from the rounded value, not the whole part: for "-0.4" the whole part
        // is -0, which fabs writes as "0", so only this flag brings back "-0.4".
        negative = rounded < 0;
    } else {
        const std::int64_t number = wide_value(text).value_or(0);
        whole = static_cast<double>(number);
        negative = number < 0;
    }
    std::string out = negative ? "-" : "";
    out += grouped(fixed_text(std::fabs(whole), 0));
    out += fraction;
    return out;
}

// Currency and DollarFormat: rounded to cents, always written with two decimals after "$" and
// grouped, so "1234.5" gives "$1,234.50"; a value below zero after rounding is also enclosed in
// '(' and ')'.
std::optional<std::string> dollar_text(const std::string& text) {
    if (!is_number(text)) return std::nullopt;
    std::optional<double> value = double_value(text);
    if (!value) return std::nullopt;
    const double rounded = round_to_cents(*value);
    // Negativity is judged after rounding, so "-0.004" rounds to zero and gets no parentheses.
    const bool negative = rounded < 0;
    std::string out = negative ? "$(" : "$";
    out += grouped_number_text(fixed_text(rounded, kCentDecimals));
    if (negative) out += ')';
    return out;
}

// The truth word of a number: its whole-number digits ("%d") zero or not.
std::optional<std::string> truth_text(const std::string& text, std::string_view yes, std::string_view no) {
    if (!is_number(text)) return std::nullopt;
    // Only the whole digits count: "0.9" gives the no word and "-1.5" the yes word.
    return std::string(scan_long(text).value_or(0) != 0 ? yes : no);
}

// --- Format -----------------------------------------------------------------

// Trailing zeros of the fraction go ("5.000" is "5.0"), then leading zeros
// ("007" is "7", "00.5" is "0.5", "000" is "0").
std::string normalised(std::string text) {
    if (text.find('.') != std::string::npos) {
        while (!text.empty() && text.back() == '0') text.pop_back();
        if (!text.empty() && text.back() == '.') text.push_back('0');
    }
    const std::size_t zeros = std::min(text.find_first_not_of('0'), text.size());
    // A sign is not a zero and stops the strip, so "-007" stays as it is; an empty text stays
    // empty.
    const bool keep_one = zeros > 0 && (zeros == text.size() || text[zeros] == '.');
    text.erase(0, keep_one ? zeros - 1 : zeros);
    return text;
}

// A '0' always writes a digit, a zero when the value has none left for it; a '?' writes only a
// digit the value has, and otherwise nothing.
bool is_placeholder(char c) { return c == '0' || c == '?'; }

std::size_t decimals_of(std::string_view text) {
    const std::size_t point = text.find('.');
    return point == std::string_view::npos ? 0 : text.size() - point - 1;
}

// The value times 100, for a picture with '%'.
std::optional<std::string> percent_value(const std::string& value) {
    // Called by apply_picture after the sign is removed; an integer text is multiplied exactly in
    // 64 bits and fails when the product would not fit.
    if (is_integer_text(value)) {
        std::optional<std::int64_t> number = wide_value(value);
        constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 100;
        if (!number || *number > kLimit || *number < -kLimit) return std::nullopt;
        return long_text(*number * 100);
    }
    std::optional<double> number = double_value(value);
    if (!number || !std::isfinite(*number * 100)) return std::nullopt;
    // A decimal text keeps its own number of decimals, "0.125" becoming "12.500"; apply_picture
    // then rounds it to the picture's places.
    return fixed_text(*number * 100, static_cast<int>(decimals_of(value)));
}

// The whole-number part of a picture, filled from the right with the value's
// digits. A picture never cuts the value: once its leftmost placeholder has
// taken a digit, the remaining digits go in front of it.
std::string whole_part(std::string_view picture, std::string_view digits) {
    // Worked example: "0,000" with digits "12345" places 5, 4 and 3, writes ',' as digits remain,
    // and its leftmost '0' takes 2 and then the left-over 1, giving "12,345"; with the digit "5"
    // it gives "0,005".
    const std::size_t first_placeholder = picture.find_first_of("0?");
    const std::size_t first_zero = picture.find('0');
    std::size_t remaining = digits.size();
    std::string reversed;
    for (std::size_t i = picture.size(); i-- > 0;) {
        const char p = picture[i];
        if (is_placeholder(p)) {
            if (remaining > 0) {
                reversed += digits[--remaining];
                const bool placeholder_further_left = first_placeholder < i;
                while (!placeholder_further_left && remaining > 0) reversed += digits[--remaining];
            } else if (p == '0') {
                reversed += '0';
            }
        } else if (p == ',') {
            if (remaining > 0 || first_zero < i) reversed += ',';
        } else {
            reversed += p;
        }
    }
    return {reversed.rbegin(), reversed.rend()};
}

// The fraction part of a picture (from its '.'), filled from the left.
std::string fraction_part(std::string_view picture, std::string_view digits) {
    // The picture passed here starts with its '.', a literal copied first: ".0?" with the digit 5
    // gives ".5", with no digits ".0".
    std::string out;
    std::size_t next = 0;
    for (char p : picture) {
        if (!is_placeholder(p)) {
            out += p;
        } else if (next < digits.size()) {
            out += digits[next++];
        } else if (p == '0') {
            out += '0';
        }
    }
    return out;
}

std::optional<std::string> apply_picture(std::string value, std::string_view picture, std::string_view exponent) {
    if (!is_number(value)) return std::nullopt;
    // The sign is removed here and written back in front of the finished text, so the placeholders
    // only ever see digits and '.'.
    const bool negative = value.front() == '-';
    if (value.front() == '-' || value.front() == '+') value.erase(0, 1);

    // A '%' anywhere scales the value by 100 before rounding and is itself copied as a literal:
    // Percent on "0.125" makes "12.500", rounds it to "12.50" and gives "12.50%".
    if (picture.find('%') != std::string_view::npos) {
        std::optional<std::string> percent = percent_value(value);
        if (!percent) return std::nullopt;
        value = std::move(*percent);
    }
    const std::size_t point = picture.find('.');
    const std::size_t places =
        point == std::string_view::npos
            ? 0
            : static_cast<std::size_t>(std::count_if(picture.begin() + static_cast<std::ptrdiff_t>(point),
                                                     picture.end(), is_placeholder));
    if (places == 0) {
        if (value.find('.') != std::string::npos) {
            std::optional<double> number = double_value(value);
            if (!number) return std::nullopt;
            // Without places a decimal value is rounded half up on its magnitude, so "2.4" becomes
            // "2" and "-2.5" becomes "-3".
            value = fixed_text(std::floor(*number + 0.5), 0);
        }
    } else {
        std::optional<double> number = double_value(value);
        if (!number) return std::nullopt;
        // With places the value is rewritten with exactly that many decimals: through "0.00", "5"
        // becomes "5.00" and "3.14159" becomes "3.14".
        value = fixed_text(*number, static_cast<int>(std::min<std::size_t>(places, kFormatPictureArgument)));
    }

    const std::size_t value_point = std::min(value.find('.'), value.size());
    const std::string_view whole_digits = std::string_view(value).substr(0, value_point);
    const std::string_view fraction_digits =
        value_point < value.size() ? std::string_view(value).substr(value_point + 1) : std::string_view();
    std::string out = negative ? "-" : "";
    out += whole_part(picture.substr(0, point), whole_digits);
    if (point != std::string_view::npos) out += fraction_part(picture.substr(point), fraction_digits);
    out += exponent;
    return out;
}

// x as d.ddd with its power of ten, through the picture "0.00".
std::optional<std::string> scientific_text(const std::string& value) {
    if (!is_number(value)) return std::nullopt;
    std::optional<double> number = double_value(value);
    if (!number) return std::nullopt;
    double x = *number;
    int exponent = 0;
    char sign = '+';
    // Scales x into [1, 10) while counting steps: 1234 divides three times (E+03), 0.05 multiplies
    // twice with sign '-' (E-02), and zero skips both loops (E+00).
    if (std::fabs(x) >= 1) {
        while (std::fabs(x) >= 10) {
            x /= 10;
            ++exponent;
        }
    } else if (x != 0) {
        sign = '-';
        while (std::fabs(x) < 1) {
            x *= 10;
            ++exponent;
        }
    }
    char exponent_text[16];
    std::snprintf(exponent_text, sizeof exponent_text, "E%c%02d", sign, exponent);
    // The mantissa is first written with the input's number of decimals and only then rounded by
    // "0.00": "12.34" gives 1.234, written "1.23", and the result "1.23E+01".
    return apply_picture(fixed_text(x, static_cast<int>(decimals_of(value))), "0.00", exponent_text);
}

std::optional<std::string> discard_decimal_text(const std::string& value) {
    // Only the text before the first '.' is read, so the fraction is cut, not rounded: "12.9"
    // gives "12", "-12.9" gives "-12", and ".5" fails as nothing precedes the '.'.
    std::optional<std::int64_t> whole = wide_value(std::string_view(value).substr(0, value.find('.')));
    if (!whole) return std::nullopt;
    return apply_picture(long_text(*whole), "0", "");
}

enum class NamedFormat {
    GeneralNumber,
    Currency,
    Standard,
    YesNo,
    TrueFalse,
    OnOff,
    Fixed,
    Percent,
    DiscardDecimal,
    Scientific,
};

struct NamedFormatRow {
    std::string_view name;
    NamedFormat format;
};

// format_text walks this table in order with iequals, so a picture text equal to one of these
// names is never used as a picture.
constexpr NamedFormatRow kNamedFormats[] = {
    {"General Number", NamedFormat::GeneralNumber},
    {"Currency", NamedFormat::Currency},
    {"Standard", NamedFormat::Standard},
    {"Yes/No", NamedFormat::YesNo},
    {"True/False", NamedFormat::TrueFalse},
    {"On/Off", NamedFormat::OnOff},
    {"Fixed", NamedFormat::Fixed},
    {"Percent", NamedFormat::Percent},
    {"Discard Decimal", NamedFormat::DiscardDecimal},
    {"Scientific", NamedFormat::Scientific},
};

std::optional<std::string> named_format_text(NamedFormat format, const std::string& value) {
    switch (format) {
        // The value comes back as format_text received it, without the is_number check the other
        // formats make.
        case NamedFormat::GeneralNumber: return value;
        case NamedFormat::Currency: return dollar_text(value);
        case NamedFormat::Standard: return number_text(value);
        case NamedFormat::YesNo: return truth_text(value, "Yes", "No");
        case NamedFormat::TrueFalse: return truth_text(value, "True", "False");
        case NamedFormat::OnOff: return truth_text(value, "On", "Off");
        // The single '0' before the point takes every whole digit and no separators are added:
        // "1234.5" gives "1234.50".
        case NamedFormat::Fixed: return apply_picture(value, "0.00", "");
        case NamedFormat::Percent: return apply_picture(value, "0.00%", "");
        case NamedFormat::DiscardDecimal: return discard_decimal_text(value);
        case NamedFormat::Scientific: return scientific_text(value);
    }
    return std::nullopt;
}

std::optional<std::string> format_text(const std::string& value, const std::string& format) {
    // An empty or missing picture returns the value as received, which for Format is the
    // normalised text.
    if (format.empty()) return value;
    for (const NamedFormatRow& row : kNamedFormats)
        if (iequals(row.name, format)) return named_format_text(row.format, value);
    // Any other text is a mask: '0' and '?' place digits, ',' separates, '.' marks the decimals,
    // '%' scales by 100, and every other character is literal.
    return apply_picture(value, format, "");
}

// A function of one number argument.
template <typename Formatter>
bool format_number(FunctionCall& call, Formatter formatter) {
    std::string number;
    if (!call.require(number, kNumberArgument)) return false;
    std::optional<std::string> text = formatter(number);
    if (!text) return false;
    call.value = std::move(*text);
    return true;
}

}  // namespace

bool number_format(FunctionCall& call) { return format_number(call, number_text); }

// Groups the digits before '.' without any rounding: "1234.5678" gives "1,234.5678".
bool decimal_format(FunctionCall& call) {
    return format_number(call, [](const std::string& number) -> std::optional<std::string> {
        if (!is_number(number)) return std::nullopt;
        return grouped_number_text(number);
    });
}

bool dollar_format(FunctionCall& call) { return format_number(call, dollar_text); }

bool yes_no_format(FunctionCall& call) {
    return format_number(call, [](const std::string& number) { return truth_text(number, "Yes", "No"); });
}

bool format(FunctionCall& call) {
    std::string value, picture;
    if (!call.require(value, kFormatValueArgument)) return false;
    // The picture is optional: Missing leaves it empty so the normalised value comes back; only
    // Failed ends the call.
    if (call.next(picture, kFormatPictureArgument) == FunctionCall::Arg::Failed) return false;
    // Normalising first means "007.500" is formatted as "7.5".
    std::optional<std::string> text = format_text(normalised(std::move(value)), picture);
    if (!text) return false;
    call.value = std::move(*text);
    return true;
}

}  // namespace kivora::builtin
