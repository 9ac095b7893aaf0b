#pragma once
// The tags that decide the HTTP header: kivLocation records a redirect and
// kivCookie a Set-Cookie line. Both only record text in the Engine; the header
// is written once the template has run (template runs that contain either tag
// are buffered).
#include <cstddef>
#include <string>

#include "engine/template/tag_table.h"

namespace kivora {

BlockResult kiv_location(TagCall& call);
BlockResult kiv_cookie(TagCall& call);

// A calendar date (proleptic Gregorian).
struct CalendarDate {
    int year = 1970;
    int month = 1;  // 1 to 12
    int day = 1;    // 1 to 31
};

// Turns a cookie's expires value into an HTTP date in place
// ("Wdy, DD Mon YYYY 00:00:00 GMT", the start of that day): an integer is that
// many days from today, "Now" is yesterday (the browser drops the cookie),
// "Never" is today's month and day thirty years on; any other text stays as
// written. False when the date cannot be written (the text is then unchanged),
// or when the result would not fit `capacity` - 1 characters.
bool format_cookie_expiry(std::string& text, std::size_t capacity);
// The same with "today" given.
bool format_cookie_expiry(std::string& text, std::size_t capacity, const CalendarDate& today);

}  // namespace kivora
