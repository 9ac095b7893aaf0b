// kvrcheck: checks one template file for syntax errors and
// prints the checker's messages on standard output. The exit status is the
// check's result: 1 when the text was read to its end (with or without
// messages), 0 when the file could not be opened, a comment was left open or
// a "<" ended the text. Without an argument it prints a usage line on
// standard error and exits with status 2. It reads no configuration, no
// message catalogue and no environment; only the first argument is used.
#include <cstdio>
#include <string>

#include "checker/template_checker.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: kvrcheck TEMPLATE.kvt\n", stderr);
    return 2;
  }
  static char buffer[1 << 16];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  const int result = kivora::check_template_file(argv[1], stdout);
  std::fflush(stdout);
  return result;
}
