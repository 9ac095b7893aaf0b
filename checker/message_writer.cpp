/*
 * Formats and writes checker messages. report counts the message and prepends the scanner's
 * current source line only when that line's number differs from the process-wide last echoed line.
 * It then fills the pattern through format_message and writes the whole buffer at once. Because
 * the counter is global, several reports on one line echo it once, even across separate writers.
 */
#include "checker/message_writer.h"

#include <charconv>

namespace kivora::checker {

namespace {

// The last echoed line of the process: -1 until the first echo,
// never reset by the checker.
int g_last_echoed_line = -1;

}  // namespace

int last_echoed_line() { return g_last_echoed_line; }

void set_last_echoed_line_for_tests(int line) { g_last_echoed_line = line; }

void format_message(std::string& out, std::string_view pattern, int line_number,
                    const MessageFields& fields,
                    std::initializer_list<std::string_view> args) {
  // Each %s takes the next argument in order; surplus arguments are ignored, and a %s with none
  // left expands to nothing.
  const std::string_view* next_arg = args.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    const std::string_view rest = pattern.substr(i);
    // A '%' followed by any other character, or at the pattern's end, is copied as it stands.
    if (c == '%' && rest.size() >= 2 && rest[1] == 'd') {
      char digits[16];
      const auto result = std::to_chars(digits, digits + sizeof digits, line_number);
      out.append(digits, result.ptr);
      ++i;
    } else if (c == '%' && rest.size() >= 2 && rest[1] == 's') {
      if (next_arg != args.end()) out.append(*next_arg++);
      ++i;
    } else if (c == '{' && rest.size() >= 3 && rest[2] == '}' &&
               (rest[1] == 'K' || rest[1] == 'k' || rest[1] == 'T')) {
      out.append(rest[1] == 'K'   ? fields.keyword
                 : rest[1] == 'k' ? fields.keyword_lower
                                  : fields.tag);
      i += 2;
    } else {
      out.push_back(c);
    }
  }
}

void MessageWriter::report(const ExprScanner& scanner, std::string_view pattern,
                           const MessageFields& fields,
                           std::initializer_list<std::string_view> args) {
  // The count goes up even when the sink is null and nothing is written.
  ++count_;
  buffer_.clear();
  // The echoed line is written before the message, inside the same buffer.
  if (scanner.line != g_last_echoed_line) {
    scanner.copy_current_line(line_);
    buffer_ += line_;
    g_last_echoed_line = scanner.line;
  }
  // The scanner's line counter is zero-based: a counter of 4 writes "5: ...".
  format_message(buffer_, pattern, scanner.line + 1, fields, args);
  write_plain(buffer_);
}

void MessageWriter::write_plain(std::string_view text) {
  if (sink_ != nullptr && !text.empty()) {
    std::fwrite(text.data(), 1, text.size(), sink_);
  }
}

}  // namespace kivora::checker
