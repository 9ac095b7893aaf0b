// A stand-in for the template layer: references resolve from a map.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/expr/char_class.h"
#include "engine/expr/eval_host.h"

namespace kivora {

struct FakeHost : EvalHost {
  std::map<std::string, std::string> values;  // reference text -> value
  std::vector<std::string> lookups;           // every text given to get_value
  std::vector<std::string> errors;            // reported codes
  std::vector<std::pair<int, std::string>> logs;
  bool logging = true;
  bool resolve_everything = false;  // unknown references give "1"

  bool get_value(std::string& text, std::size_t capacity) override {
    lookups.push_back(text);
    std::string name = text;
    strip_quotes(name, '#');
    const auto found = values.find(name);
    if (found == values.end()) {
      if (!resolve_everything) return false;
      text = "1";
      return true;
    }
    text.assign(found->second, 0, capacity - 1);
    return true;
  }
  void report_error(std::string_view code) override { errors.emplace_back(code); }
  void log(int level, std::string_view text) override { logs.emplace_back(level, text); }
  bool log_enabled(int) const override { return logging; }
};

}  // namespace kivora
