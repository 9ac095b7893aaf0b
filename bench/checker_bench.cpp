// Template checker timings: preparing and checking a 1 MB template of the
// kind the demo site is made of (HTML with queries, prints, conditions,
// loops, assignments and comments). The target is under 200 ms per 1 MB.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "checker/preparation.h"
#include "checker/template_checker.h"

namespace kivora {
namespace {

// About 1 MB of template text, clean except for one wrong tag per section
// (so the message path is exercised too).
std::string make_template(std::size_t bytes) {
  static const std::string kSection =
      "<!-- customer list, one section -->\n"
      "<kivDbQuery Name=\"customers\" DataSource=\"shop\" Sql=\"select id, name, city from "
      "customer where city = '#form.city#'\" MaxRows=50>\n"
      "<table class=\"list\" style=\"color: #333333\">\n"
      "<kivSet #count# = #count + 1#>\n"
      "<kivIf #count gt 10 and Len(form.city) gt 0#>\n"
      "  <tr><td colspan=\"3\">Many results for #form.city#</td></tr>\n"
      "<kivElseIf #count eq 0#>\n"
      "  <tr><td>None</td></tr>\n"
      "<kivElse>\n"
      "  <kivPrint Query=\"customers\" Group=\"city\">\n"
      "    <tr><td>#id#</td><td>#name#</td><td>#Left(city, 20)#</td></tr>\n"
      "  </kivPrint>\n"
      "</kivIf>\n"
      "<kivFor #i# = 1 to #count# step 1><span>#i#</span></kivFor>\n"
      "<kivSelectCase #form.sort#><kivCase \"name\">by name<kivCaseElse>by id</kivSelectCase>\n"
      "<kivWhile #i lt 3#><kivSet #i# = #i + 1#></kivWhile>\n"
      "<kivCookie Name=\"last\" Value=\"#form.city#\" Expires=\"#CurrentDate()#\">\n"
      "<kivFoo>\n"
      "</table>\n";
  std::string text;
  text.reserve(bytes + kSection.size());
  while (text.size() < bytes) text += kSection;
  return text;
}

const std::string& template_1mb() {
  static const std::string text = make_template(1 << 20);
  return text;
}

void BM_PrepareTemplate(benchmark::State& state) {
  const std::string& raw = template_1mb();
  std::string prepared;
  for (auto _ : state) {
    benchmark::DoNotOptimize(prepare_template_text(raw, prepared));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw.size()));
}
BENCHMARK(BM_PrepareTemplate)->Unit(benchmark::kMillisecond);

void BM_CheckPreparedText(benchmark::State& state) {
  std::string prepared;
  prepare_template_text(template_1mb(), prepared);
  std::FILE* sink = std::fopen("/dev/null", "w");
  for (auto _ : state) {
    benchmark::DoNotOptimize(check_prepared_text(prepared, sink));
  }
  std::fclose(sink);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * prepared.size()));
}
BENCHMARK(BM_CheckPreparedText)->Unit(benchmark::kMillisecond);

// What kvrcheck does for a 1 MB file: read, prepare, check, write messages.
void BM_CheckTemplateFile(benchmark::State& state) {
  char path[] = "/tmp/kivora-checker-bench-XXXXXX";
  const int fd = mkstemp(path);
  std::FILE* file = fdopen(fd, "w");
  const std::string& raw = template_1mb();
  std::fwrite(raw.data(), 1, raw.size(), file);
  std::fclose(file);
  std::FILE* sink = std::fopen("/dev/null", "w");
  for (auto _ : state) {
    benchmark::DoNotOptimize(check_template_file(path, sink));
  }
  std::fclose(sink);
  std::remove(path);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw.size()));
}
BENCHMARK(BM_CheckTemplateFile)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kivora
