// Helpers of the checker tests: run the checker over a text or a file and
// capture what it writes.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "checker/message_writer.h"
#include "checker/template_checker.h"

namespace kivora::test {

struct CheckRun {
  int result;
  std::string output;
};

// Captures what is written to a std::FILE* in memory.
class CapturedSink {
 public:
  CapturedSink() : file_(open_memstream(&data_, &size_)) {}
  ~CapturedSink() {
    if (file_ != nullptr) std::fclose(file_);
    std::free(data_);
  }
  CapturedSink(const CapturedSink&) = delete;
  CapturedSink& operator=(const CapturedSink&) = delete;

  std::FILE* file() const { return file_; }
  std::string text() {
    std::fflush(file_);
    return std::string(data_ == nullptr ? "" : data_, size_);
  }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_;
};

// Prepares `raw` (comments removed) and checks it, as kvrcheck checks a
// file, with no line echoed before (the process-wide counter set to -1).
inline CheckRun check_text(std::string_view raw) {
  checker::set_last_echoed_line_for_tests(-1);
  CapturedSink sink;
  std::string prepared;
  int result = 0;
  if (prepare_template_text(raw, prepared)) {
    result = check_prepared_text(prepared, sink.file());
  }
  return {result, sink.text()};
}

// A template snippet and everything the checker writes for it.
struct CheckCase {
  std::string_view text;
  std::string_view output;
  int result = 1;
};

inline void expect_cases(const std::vector<CheckCase>& cases) {
  for (const CheckCase& c : cases) {
    const CheckRun run = check_text(c.text);
    EXPECT_EQ(run.output, c.output) << "template: " << c.text;
    EXPECT_EQ(run.result, c.result) << "template: " << c.text;
  }
}

}  // namespace kivora::test
