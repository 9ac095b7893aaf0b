// The engine's trace: LogFilePath + "/kivora.log", shared by every engine process.
//
// Levels: 1 progress and trace, 2 warnings, 3 errors. A message is written when LogLevel
// is not 0 and the message's level is at least LogLevel. Messages carry their own line
// ends; a line is often assembled from several calls.
#pragma once

#include <string_view>

namespace kivora {

inline constexpr int kLogTrace = 1;
inline constexpr int kLogWarning = 2;
inline constexpr int kLogError = 3;

// Builds the log file path from the loaded configuration and creates the file; empties
// it unless LogAppend is set. False when LogFilePath is empty or the file cannot be opened.
bool open_log();

// True when a message of this level would be written (no file access).
bool log_enabled(int level);

// Appends text as it stands. Whole lines go to the file in one write each, so
// the lines of concurrent processes never mix; the unfinished end of a line
// waits for the rest of its line (or flush_log). True when the text was taken
// or was not meant to be logged.
bool log(int level, std::string_view text);

// Writes out a line left unfinished; the process entry calls it before it ends.
bool flush_log();

// Logs the local time of day as "hh:mm:ss\n" at level 1.
bool log_time_of_day();

}  // namespace kivora
