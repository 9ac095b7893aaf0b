/*
 * Reads the clock: a monotonic millisecond count for timing, and the local date and time formatted
 * as text.
 */
#include "engine/core/clock.h"

#include <ctime>

#include <cstdio>

namespace kivora {
namespace {

std::tm local_now() {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    // localtime_r fills the caller's struct rather than shared static storage.
    localtime_r(&now, &parts);
    return parts;
}

}  // namespace

std::int64_t process_clock_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Nanoseconds are truncated to whole milliseconds.
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string local_date_text() {
    std::tm t = local_now();
    char text[32];
    // tm_year counts from 1900 and tm_mon from 0, hence the offsets.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    return text;
}

std::string local_time_text() {
    std::tm t = local_now();
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

std::string local_datetime_text() {
    std::tm t = local_now();
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

}  // namespace kivora
