// The template syntax checker: reads the text of a template and
// reports syntax errors in its tags, one numbered message per error,
// without executing anything. Shared by the checker program kvrcheck
// and the engine's kivCheck tag.
//
// Usage:
//   int result = kivora::check_template_file(path, stdout);
//   // or, for code already prepared (comments removed):
//   kivora::TemplateChecker checker(sink);   // sink may be null
//   int result = checker.check_prepared_text(text);
//
// A result is 1 when the check reached the end of the text, also when it
// wrote messages; 0 when the file could not be opened or read, its
// preparation failed (an unterminated comment) or a "<" ended the text.
//
// Messages go to a std::FILE* sink; with a null sink they are dropped and
// the check proceeds in the same way. Each message is preceded, once per
// line, by the source line it is about (see message_writer.h for the
// process-wide last echoed line).
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "checker/preparation.h"

namespace kivora {

class TemplateChecker {
 public:
  explicit TemplateChecker(std::FILE* sink) : sink_(sink) {}

  // Opens the file, prepares its text and checks it. A file that cannot be
  // opened (or read) writes "Error: Open Template Failed\n" and gives 0; a
  // failed preparation gives 0 without a message; not enough memory for
  // the text gives 0 without a message.
  int check_template_file(const std::string& path);

  // Runs the check loop over prepared text (a NUL byte ends it).
  int check_prepared_text(std::string_view prepared);

  // Messages written (or dropped) by this checker's runs so far.
  int message_count() const { return message_count_; }

 private:
  std::FILE* sink_;
  int message_count_ = 0;
};

int check_template_file(const std::string& path, std::FILE* sink);
int check_prepared_text(std::string_view prepared, std::FILE* sink);

}  // namespace kivora
