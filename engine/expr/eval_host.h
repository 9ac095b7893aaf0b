// EvalHost: how the expression evaluator reaches the rest of the engine.
// The evaluator sits below the template layer and knows nothing of the
// Engine, the request or the print row; the template layer implements this
// interface over them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kivora {

struct EvalHost {
  virtual ~EvalHost() = default;

  // Resolves a reference. `text` holds the reference written between two
  // '#' (the reference token code); on success it is replaced by its value,
  // cut to capacity - 1 characters, and true is returned. False when the
  // reference has no value (the lookup reports and logs that itself).
  // Function calls are references too and are carried out here.
  virtual bool get_value(std::string& text, std::size_t capacity) = 0;

  // Reports a five-digit error code ("11010" syntax error, "10240"
  // division by zero).
  virtual void report_error(std::string_view code) = 0;

  // Writes a log message (levels 1 progress, 2 warning, 3 error).
  virtual void log(int level, std::string_view text) = 0;

  // Whether messages of this level are logged, so that callers can skip
  // building their text.
  virtual bool log_enabled(int level) const = 0;
};

}  // namespace kivora
