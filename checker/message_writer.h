// MessageWriter: how the template checker writes a message: once per line, the source line that holds the current token, then
// the message with the one-based line number.
//
// The last echoed line is process-wide: it starts at -1 and is not reset
// between checker runs in one process, so a second run in the same process
// (the engine's kivCheck tag twice in one request) does not echo again a
// line whose number equals the last line echoed by the run before. It is
// the checker's only process-wide state.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

#include "engine/expr/scanner.h"

namespace kivora::checker {

// The message fields of one report, filled into a pattern of messages.h.
struct MessageFields {
  std::string_view keyword;        // {K}
  std::string_view keyword_lower;  // {k}
  std::string_view tag;            // {T}
};

class MessageWriter {
 public:
  // `sink` may be null: messages are then dropped, while the echo
  // bookkeeping (the process-wide last echoed line) goes on the same way.
  explicit MessageWriter(std::FILE* sink) : sink_(sink) {}

  std::FILE* sink() const { return sink_; }

  // Echoes the line of the scanner's current token when the scanner's line
  // differs from the last echoed line, then writes `pattern` with %d the
  // scanner's line counter plus one and the %s placeholders taken from
  // `args` in order.
  void report(const ExprScanner& scanner, std::string_view pattern,
              const MessageFields& fields = {},
              std::initializer_list<std::string_view> args = {});

  // Writes a text as it stands (no echo, no placeholders).
  void write_plain(std::string_view text);

  // Messages written (or dropped for want of a sink) by this writer.
  int count() const { return count_; }

 private:
  std::FILE* sink_;
  std::string buffer_;  // the message being assembled
  std::string line_;    // the echoed source line
  int count_ = 0;
};

// Fills the placeholders of `pattern` (see messages.h) in one pass.
void format_message(std::string& out, std::string_view pattern, int line_number,
                    const MessageFields& fields,
                    std::initializer_list<std::string_view> args);

// The process-wide last echoed line (zero-based, -1 before any echo).
int last_echoed_line();
// Test hook: the checker itself never resets the counter; tests
// that look at echoes set it to a known value first.
void set_last_echoed_line_for_tests(int line);

}  // namespace kivora::checker
