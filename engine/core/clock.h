#pragma once
// Milliseconds of a monotonic clock; only differences are ever shown.
#include <cstdint>
#include <string>

namespace kivora {

std::int64_t process_clock_ms();

// Local date and time now, in the engine's text forms.
std::string local_date_text();      // "%04d-%02d-%02d"
std::string local_time_text();      // "%02d:%02d:%02d"
std::string local_datetime_text();  // "%04d-%02d-%02d %02d:%02d:%02d"

}  // namespace kivora
