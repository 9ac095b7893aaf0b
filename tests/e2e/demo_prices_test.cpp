// The demo's price list and date calculator, run with the demo's own
// configuration as scripts/demo.sh fills it in.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/run_cgi.h"
#include "tests/support/temp_dir.h"

namespace kivora::test {
namespace {

// Reads the demo's configuration template and fills in @ROOT@ with the source directory and @RUN@
// with the temporary home, so the demo writes its logs into the test's own directory. Each search
// resumes just past the inserted text, so a replacement that contains a placeholder is not scanned
// again and the loop always ends.
std::string demo_config(const TempDir& home) {
    std::ifstream in(std::string(KIVORA_SOURCE_DIR) + "/examples/config/kvrsvr.ini.in");
    std::stringstream text;
    text << in.rdbuf();
    std::string ini = text.str();
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"@ROOT@", KIVORA_SOURCE_DIR},
                                   std::pair<std::string, std::string>{"@RUN@", home.str()}})
        for (std::size_t at = ini.find(from); at != std::string::npos; at = ini.find(from, at + to.size()))
            ini.replace(at, from.size(), to);
    return ini;
}

TEST(DemoPrices, FormatsThePricesAndCountsTheDays) {
    TempDir home;
    home.write("kvrsvr.ini", demo_config(home));
    home.write("log/.keep", "");
    // TZ is set to UTC so that the date functions give the same answer on every machine. 1996 is a
    // leap year, so 1996-02-01 to 1996-03-01 is 29 days, and 29 × 24 gives the expected 696 hours.
    CgiResult page = run_kvrcgi({{"KIVORA_HOME", home.str()},
                                 {"REQUEST_METHOD", "GET"},
                                 {"TZ", "UTC"},
                                 {"QUERY_STRING", "template=/prices.kvt&from=1996-02-01&to=1996-03-01"}});
    for (const char* expected : {"<td>$1,234.50</td>", "<td>1,234,500</td>", "<td>1,481.40</td>", "<td>No</td>",
                                 "A discount of 15.00% on the chair saves $185.18.",
                                 "is 29 days, or 696 hours.", "reads 01/02/96"})
        EXPECT_NE(page.output.find(expected), std::string::npos) << expected << "\n" << page.output;

    // A from value that is not a date gives the page's prompt instead of a count.
    CgiResult bad = run_kvrcgi({{"KIVORA_HOME", home.str()},
                                {"REQUEST_METHOD", "GET"},
                                {"QUERY_STRING", "template=/prices.kvt&from=someday&to=1996-03-01"}});
    EXPECT_NE(bad.output.find("Please give both dates"), std::string::npos) << bad.output;
}

}  // namespace
}  // namespace kivora::test
