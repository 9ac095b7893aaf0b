#pragma once
// Hidden-field validation rules of submitted forms. A form carries a rule for
// its field F as a hidden field named F followed by a rule suffix:
//   F_required      F must be submitted and not empty
//   F_range         "min=N max=N" (either may be left out): F read as a number
//                   lies within the bounds
//   F_integer       F is an integer; a decimal number passes and is replaced
//                   in the submitted table by its value rounded half away from zero
//   F_float         F is an integer or a decimal number
//   F_mask=PATTERN  F matches the pattern (see mask_matches)
//   F_date          F has the shape X/Y, X-Y, X/Y/Z or X-Y-Z
// The value of a rule field is the message shown when the rule fails (except
// for "_range", whose message is fixed). All rules but "_required" look only
// at fields that are not empty.
#include <string_view>

namespace kivora {

struct Engine;

// True when every rule holds and, for a form-driven insert or update, a data
// source and table are named. Otherwise the validation page (error code 10010,
// one "<li>" line per failure) has been written to the response and false is
// returned; the request driver calls this with buffering on, so the page is
// kept until the header is out.
//
// A "_range" value in which "min" or "max" is not followed by "=" ends the
// validation at once with false, without a line or the page's footer.
// The field's value is read as strtod reads it: a text that does not begin
// with a number counts as 0 ("abc" lies within min=-1 max=1), "nan" counts as 0.
// A bound whose "=" is not followed by a number is left out.
bool validate_form_fields(Engine& engine);

// The date shape of the "_date" rule: the value read as expression tokens is
// X s Y, or X s Y s Z followed by anything, where every s is "/" or "-" and
// X, Y and Z are tokens other than those two.
bool has_date_shape(std::string_view value);

}  // namespace kivora
