/*
 * Checks a submitted form against the hidden rule fields it carries and writes the error page when
 * any rule fails. validate_form_fields first reports "_required" rules whose field is absent, then
 * pairs every field F with every rule field H through kFieldRules, then checks the data source and
 * table of a form-driven action. All failures go to one ValidationPage, which writes the page head
 * with the first line and the footer in finish.
 */
#include "engine/cgi/validation.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/cgi/card.h"
#include "engine/core/engine.h"
#include "engine/expr/char_class.h"
#include "engine/expr/scanner.h"

namespace kivora {
namespace {

constexpr std::string_view kRequiredSuffix = "_required";

// The head goes out as these ten parts in order; the last one leads straight into the first "<li>"
// line.
constexpr std::string_view kPageHead[] = {
    "<hr>\n<h3>Kivora&#153 Error Occurred While Processing Request</h3>\n",
    "<table BORDER>\n<tr>\n<td>\n",
    "<h4>Error Message:</h4>",
    "<p>Error Code = ",
    "10010",
    ": ",
    "Form Entries Incomplete or Invalid",
    "<p><b>Explanation:</b></p>\n",
    "<P>",
    " One or more problems exist with the data you have entered: ",
};

constexpr std::string_view kPageFooter[] = {
    "<p><b>Troubleshooting Information:</b></p>\n",
    "<P>",
    "Please use the Back button on your web browser to return to the previous page and "
    "correct the listed problems and then resubmit your input.",
    "</td>\n</tr>\n</table>\n",
};

constexpr std::string_view kNoDatasource = "You must specify the Datasource<BR>";
constexpr std::string_view kNoTableName = "You must specify the TableName<BR>";

// The validation page: its head is written with the first error line.
class ValidationPage {
public:
    explicit ValidationPage(CgiRequest& request) : request_(request) {}

    void report(std::string_view text) {
        // The head is written only before the first line, so a page with several failures carries
        // one head.
        if (!failed_)
            for (std::string_view part : kPageHead) request_.write(part);
        request_.write("<li>");
        request_.write(text);
        failed_ = true;
    }

    // "message (You entered  'value')"
    void report_entry(std::string_view message, std::string_view value) {
        std::string text(message);
        text += " (You entered  '";
        text += value;
        text += "')";
        report(text);
    }

    // True when nothing was reported; otherwise closes the page.
    bool finish() {
        // Nothing reported means nothing was written, and the caller goes on with the request.
        if (!failed_) return true;
        for (std::string_view part : kPageFooter) request_.write(part);
        return false;
    }

private:
    CgiRequest& request_;
    bool failed_ = false;
};

// --- Reading values ----------------------------------------------------------

// strtod's reading of a field's value; no number (and "nan") is 0.
double field_number(const std::string& value) {
    // strtod stops at the first character that cannot continue a number: "12abc" is 12, "abc" is
    // 0.
    const double number = std::strtod(value.c_str(), nullptr);
    return std::isnan(number) ? 0.0 : number;
}

// Halves away from zero, as round() does; floor is exact, so is the difference.
double round_half_away(double number) {
    // A negative number rounds its magnitude: -2.5 becomes -3, just as 2.5 becomes 3.
    if (number < 0) return -round_half_away(-number);
    const double below = std::floor(number);
    // 2.5: floor 2, difference 0.5, so 3; 2.49: difference below 0.5, so 2.
    return number - below >= 0.5 ? below + 1.0 : below;
}

long rounded_half_away(double number) {
    const double rounded = round_half_away(number);
    // Values beyond long's range saturate, so the cast below only ever sees a value that fits.
    if (rounded >= static_cast<double>(LONG_MAX)) return LONG_MAX;
    if (rounded <= static_cast<double>(LONG_MIN)) return LONG_MIN;
    return static_cast<long>(rounded);
}

std::string long_text(long value) {
    char text[32];
    // 32 characters hold any 64-bit long with its sign.
    std::snprintf(text, sizeof text, "%ld", value);
    return text;
}

struct RangeBound {
    bool present = false;
    std::string text;  // as written in the rule, sign included
    double value = 0.0;
};

struct Range {
    RangeBound min;
    RangeBound max;
};

// Reads "min = N" and "max = N" from a "_range" value; other tokens are skipped.
// False when "min" or "max" is not followed by "=".
bool parse_range(std::string_view rule, Range& range) {
    ExprScanner scanner(rule);
    scanner.hash_mode = -1;
    std::string token;
    TokenCode code = scanner.next_token(token);
    while (code != TokenCode::End) {
        // Example: "min=1 max=10" scans as min, =, 1, max, =, 10, giving both bounds with texts
        // "1" and "10".
        RangeBound* bound = iequals(token, "min") ? &range.min : iequals(token, "max") ? &range.max : nullptr;
        if (!bound) {
            code = scanner.next_token(token);
            continue;
        }
        // The token after a bound name must be "=", or the whole rule counts as malformed.
        scanner.next_token(token);
        if (token != "=") return false;
        // Example "min= max=3": the token read here is "max", not a number, so min stays absent
        // and max is still found on the next pass.
        code = scanner.next_token(token);
        std::string sign;
        // A leading sign becomes part of the bound's text: "min=-5" gives text "-5" and value -5.
        if (code == TokenCode::Plus || code == TokenCode::Minus) {
            sign = token;
            code = scanner.next_token(token);
        }
        if (code != TokenCode::Number) continue;  // no number: this token is looked at again
        bound->present = true;
        bound->text = sign + token;
        // The value comes from the same text that is shown in the message, so the two agree.
        bound->value = std::strtod(bound->text.c_str(), nullptr);
        code = scanner.next_token(token);
    }
    return true;
}

bool is_date_separator(const std::string& token) { return token == "/" || token == "-"; }

// --- Field rules -------------------------------------------------------------

enum class RuleOutcome {
    Pass,
    Failed,  // reported
    Abort,   // malformed rule: validation ends at once
};

// What a rule sees: the field F, the rule field H and the page.
struct RuleContext {
    NameValue& field;
    const NameValue& rule;
    ValidationPage& page;
};

RuleOutcome check_required(RuleContext& c) {
    // Reached only for a submitted but empty field, so the failure is unconditional; the rule's
    // value is the line shown.
    c.page.report(c.rule.value);
    return RuleOutcome::Failed;
}

RuleOutcome check_range(RuleContext& c) {
    Range range;
    // A malformed rule aborts before the field is looked at.
    if (!parse_range(c.rule.value, range)) return RuleOutcome::Abort;
    const double number = field_number(c.field.value);
    // An absent bound never fails: "max=10" alone accepts any number up to 10.
    const bool below = range.min.present && number < range.min.value;
    const bool above = range.max.present && number > range.max.value;
    if (!below && !above) return RuleOutcome::Pass;
    // Example: rule "min=1 max=10", entry "12" gives "... must be between 1 and 10 (your entry was
    // 12)."; an absent bound leaves an empty text in its place.
    std::string text = "The value entered for the " + c.field.name + " field must be between " +
                       range.min.text + " and " + range.max.text + " (your entry was " + c.field.value + ").";
    c.page.report(text);
    return RuleOutcome::Failed;
}

RuleOutcome check_integer(RuleContext& c) {
    if (is_integer_text(c.field.value)) return RuleOutcome::Pass;
    if (is_decimal_text(c.field.value)) {
        // The submitted table is rewritten: "2.5" becomes "3" and "-2.5" becomes "-3", and later
        // rules and the rest of the request see the new text.
        c.field.value = long_text(rounded_half_away(std::strtod(c.field.value.c_str(), nullptr)));
        return RuleOutcome::Pass;
    }
    c.page.report_entry(c.rule.value, c.field.value);
    return RuleOutcome::Failed;
}

RuleOutcome check_float(RuleContext& c) {
    if (is_decimal_text(c.field.value)) return RuleOutcome::Pass;
    c.page.report_entry(c.rule.value, c.field.value);
    return RuleOutcome::Failed;
}

RuleOutcome check_mask(RuleContext& c) {
    const std::size_t equals = c.rule.name.find('=');
    // The pattern is taken from the rule field's name after its first '=': "zip_mask=99999" gives
    // "99999". A mask rule without '=' passes.
    if (equals == std::string::npos) return RuleOutcome::Pass;
    if (mask_matches(std::string_view(c.rule.name).substr(equals + 1), c.field.value)) return RuleOutcome::Pass;
    c.page.report_entry(c.rule.value, c.field.value);
    return RuleOutcome::Failed;
}

RuleOutcome check_date(RuleContext& c) {
    if (has_date_shape(c.field.value)) return RuleOutcome::Pass;
    // Only the rule's message is shown, without the entry.
    c.page.report(c.rule.value);
    return RuleOutcome::Failed;
}

struct FieldRule {
    std::string_view suffix;
    bool name_prefix;   // the rule field's name only begins with F + suffix ("_mask=...")
    bool on_empty;      // checked when F is empty (otherwise only when it is not)
    RuleOutcome (*check)(RuleContext&);
};

// rule_between takes the first entry whose suffix and emptiness both fit.
constexpr FieldRule kFieldRules[] = {
    {kRequiredSuffix, false, true, check_required},
    {"_range", false, false, check_range},
    {"_integer", false, false, check_integer},
    {"_float", false, false, check_float},
    {"_mask", true, false, check_mask},
    {"_date", false, false, check_date},
};

// Whether `rule_name` is `field_name` + suffix (or begins with it).
bool names_rule_of(std::string_view rule_name, std::string_view field_name, const FieldRule& rule) {
    if (!istarts_with(rule_name, field_name)) return false;
    std::string_view rest = rule_name.substr(field_name.size());
    // Example: field "age" and rule field "AGE_Range" leave "_Range", equal to "_range" without
    // regard to case; "age_mask=99" matches "_mask" through the prefix test.
    return rule.name_prefix ? istarts_with(rest, rule.suffix) : iequals(rest, rule.suffix);
}

const FieldRule* rule_between(const NameValue& field, const NameValue& hidden) {
    for (const FieldRule& rule : kFieldRules) {
        if (!names_rule_of(hidden.name, field.name, rule)) continue;
        // "_required" applies only to an empty field and every other rule only to a non-empty one,
        // so an empty field is never checked for range, number, mask or date.
        if (rule.on_empty == field.value.empty()) return &rule;
    }
    return nullptr;
}

// Checks every rule field H against F, in slot order, up to the first failure.
RuleOutcome check_field(std::vector<NameValue>& submitted, std::size_t f, ValidationPage& page) {
    // h runs over every slot, F's own included; F never matches itself, since nothing follows its
    // own name.
    for (std::size_t h = 0; h < submitted.size(); ++h) {
        const FieldRule* rule = rule_between(submitted[f], submitted[h]);
        if (!rule) continue;
        RuleContext context{submitted[f], submitted[h], page};
        const RuleOutcome outcome = rule->check(context);
        // At most one failure per field is reported; F's remaining rules are skipped.
        if (outcome != RuleOutcome::Pass) return outcome;
    }
    return RuleOutcome::Pass;
}

// Position of the first "_required" in a name, without regard to case.
std::size_t required_suffix_at(std::string_view name) {
    // The suffix may sit anywhere: "email_required" gives 5, and so does "email_required_x", which
    // check_field does not take as a rule.
    for (std::size_t i = 0; i + kRequiredSuffix.size() <= name.size(); ++i)
        if (iequals(name.substr(i, kRequiredSuffix.size()), kRequiredSuffix)) return i;
    return std::string_view::npos;
}

bool is_named(const std::vector<NameValue>& submitted, std::string_view name) {
    for (const NameValue& pair : submitted)
        if (iequals(pair.name, name)) return true;
    return false;
}

// "_required" rules whose field was not submitted at all.
void check_missing_fields(const std::vector<NameValue>& submitted, ValidationPage& page) {
    for (const NameValue& hidden : submitted) {
        const std::size_t at = required_suffix_at(hidden.name);
        if (at == std::string_view::npos) continue;
        // Example: "email_required" with no "email" slot in any case reports its value; a
        // submitted but empty "email" is left to check_required, so it is not reported twice.
        if (!is_named(submitted, std::string_view(hidden.name).substr(0, at))) page.report(hidden.value);
    }
}

bool is_unset(const std::optional<std::string>& setting) { return !setting || setting->empty(); }

// A form-driven insert or update needs its data source and table.
void check_form_action(const Engine& engine, ValidationPage& page) {
    // Query and RunTemplate need neither setting; any other action gets one line for each that is
    // missing, an empty setting counting as missing.
    if (engine.action == RequestAction::Query || engine.action == RequestAction::RunTemplate) return;
    if (is_unset(engine.datasource)) page.report(kNoDatasource);
    if (is_unset(engine.tablename)) page.report(kNoTableName);
}

}  // namespace

bool has_date_shape(std::string_view value) {
    ExprScanner scanner(value);
    scanner.hash_mode = -1;
    std::string tokens[5];
    int count = 0;
    while (count < 5 && scanner.next_token(tokens[count]) != TokenCode::End) ++count;
    auto part = [&](int i) { return i < count && !is_date_separator(tokens[i]); };
    auto separator = [&](int i) { return i < count && is_date_separator(tokens[i]); };
    // Example: "1/2" is three tokens and passes; "1/2/" has four and fails without a fifth;
    // "1/2-3" passes, as the separators need not match.
    if (!part(0) || !separator(1) || !part(2)) return false;
    if (count == 3) return true;
    return separator(3) && part(4);
}

bool validate_form_fields(Engine& engine) {
    std::vector<NameValue>& submitted = engine.request.submitted;
    ValidationPage page(engine.request);
    // Absent fields are reported first, then rule failures in slot order, then the action's
    // settings.
    check_missing_fields(submitted, page);
    for (std::size_t f = 0; f < submitted.size(); ++f)
        if (check_field(submitted, f, page) == RuleOutcome::Abort) return false;
    check_form_action(engine, page);
    return page.finish();
}

}  // namespace kivora
