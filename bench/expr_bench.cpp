// Expression engine timings: scanning, parsing and evaluating the kinds of
// expressions templates are made of.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/expr/evaluator.h"
#include "engine/expr/parser.h"
#include "engine/expr/scanner.h"

namespace kivora {
namespace {

// Resolves references from a short list, as a variable store would; no log.
class BenchHost : public EvalHost {
 public:
  BenchHost() {
    values_ = {{"#price#", "1250"}, {"#limit#", "1000"},
               {"#first#", "Ada"},  {"#last#", "Lovelace"}};
  }
  bool get_value(std::string& text, std::size_t capacity) override {
    for (const auto& [name, value] : values_) {
      if (text == name) {
        text.assign(value, 0, capacity - 1);
        return true;
      }
    }
    return false;
  }
  void report_error(std::string_view) override {}
  void log(int, std::string_view) override {}
  bool log_enabled(int) const override { return false; }

 private:
  std::vector<std::pair<std::string, std::string>> values_;
};

void run_compute_exp(benchmark::State& state, std::string_view text,
                     std::string_view expected) {
  BenchHost host;
  std::string result;
  for (auto _ : state) {
    compute_exp(host, text, result);
    benchmark::DoNotOptimize(result.data());
  }
  if (result != expected) state.SkipWithError(("unexpected value " + result).c_str());
}

void BM_CompareTwoVariables(benchmark::State& state) {
  run_compute_exp(state, "#price gt limit#", "1");
}
BENCHMARK(BM_CompareTwoVariables);

void BM_ArithmeticChainOfTenTerms(benchmark::State& state) {
  run_compute_exp(state, "#1 + 2 * 3 - 4 + 5 * 6 - 7 + 8 % 3 + 9 - 10 * 2#", "17");
}
BENCHMARK(BM_ArithmeticChainOfTenTerms);

void BM_StringConcatenation(benchmark::State& state) {
  run_compute_exp(state, "#first & \" \" & last & \", \" & \"1815\"#", "Ada Lovelace, 1815");
}
BENCHMARK(BM_StringConcatenation);

// Evaluation alone, on an expression parsed once.
void BM_EvaluateParsedChain(benchmark::State& state) {
  BenchHost host;
  ExprScanner scanner;
  ExprParse parse;
  parse_expression(scanner, parse, "1 + 2 * 3 - 4 + 5 * 6 - 7 + 8 % 3 + 9 - 10 * 2");
  finish_expression(parse);
  std::string value;
  for (auto _ : state) {
    evaluate_expression(host, parse.output, value);
    benchmark::DoNotOptimize(value.data());
  }
}
BENCHMARK(BM_EvaluateParsedChain);

// Parsing alone.
void BM_ParseChain(benchmark::State& state) {
  ExprScanner scanner;
  ExprParse parse;
  for (auto _ : state) {
    parse_expression(scanner, parse, "1 + 2 * 3 - 4 + 5 * 6 - 7 + 8 % 3 + 9 - 10 * 2");
    finish_expression(parse);
    benchmark::DoNotOptimize(parse.output.data());
  }
}
BENCHMARK(BM_ParseChain);

// The template executor's loop: page text read token by token in hash mode
// -1, white space and token copied out.
void BM_ScanTemplateText(benchmark::State& state) {
  std::string page;
  while (page.size() < 64 * 1024) {
    page +=
        "<tr>\n  <td class=\"name\">#first# #last#</td>\n"
        "  <kivIf #price gt limit#><td>expensive: 12.50</td></kivIf>\n</tr>\n";
  }
  std::string out;
  std::string token;
  for (auto _ : state) {
    ExprScanner scanner(page);
    scanner.hash_mode = -1;
    out.clear();
    while (scanner.next_token(token) != TokenCode::End) {
      out += scanner.white_space();
      out += token;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_ScanTemplateText);

}  // namespace
}  // namespace kivora
