// Fuzzes the template checker over arbitrary text: the preparation (comment
// removal) followed by the check, and the check on the raw text as well.
// Messages are formatted and written to /dev/null, so the message writer runs
// as it does for kvrcheck.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "checker/message_writer.h"
#include "checker/preparation.h"
#include "checker/template_checker.h"

namespace {

std::FILE* discard() {
    static std::FILE* const sink = std::fopen("/dev/null", "w");
    return sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kivora;
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    // The last echoed line is the checker's one process-wide state.
    checker::set_last_echoed_line_for_tests(-1);
    std::string prepared;
    if (prepare_template_text(raw, prepared)) TemplateChecker(discard()).check_prepared_text(prepared);
    checker::set_last_echoed_line_for_tests(-1);
    TemplateChecker(discard()).check_prepared_text(raw);
    return 0;
}
