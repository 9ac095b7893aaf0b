// Every example of the reference (docs/examples/**/*.kvt) runs through
// kvrcgi on the reference's site and gives exactly the output its .out file
// holds. A new example is found by the directory walk and tested without
// any change here.
//
// With KIVORA_DOCS_ACTUAL_DIR set, the actual output of every example is
// also written below that directory (same names), for comparing by hand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "docs_site.h"
#include "example_files.h"
#include "http_responder.h"

namespace kivora::test {
namespace {

void keep_actual_output(const Example& example, const std::string& output) {
    const char* dir = std::getenv("KIVORA_DOCS_ACTUAL_DIR");
    if (dir == nullptr || *dir == '\0') return;
    const std::filesystem::path path = std::filesystem::path(dir) / (example.name + ".out");
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << output;
}

TEST(OutputMatching, AnyTextStandsForPartOfOneLine) {
    const struct {
        const char* expected;
        const char* actual;
        bool matches;
    } cases[] = {
        {"a\n", "a\n", true},
        {"a\n", "a", false},
        {"Today is {*}.\n", "Today is 2024-05-01.\n", true},
        {"Today is {*}.\n", "Today is .\n", true},
        {"Today is {*}.\n", "Today is 2024\n05.\n", false},
        {"{*}/file{*}.dat\n", "/tmp/x/file  0.dat\n", true},
        {"[{*}]\n", "[a]b]\n", true},
    };
    for (const auto& c : cases) EXPECT_EQ(matches_expected(c.expected, c.actual), c.matches) << c.expected;
}

TEST(OutputMatching, AWholeResponseIsComparedWhenTheOutputStartsWithAHeader) {
    const std::string response = "Content-type: text/html\n\n<p>x</p>\n";
    EXPECT_EQ(compared_part("<p>x</p>\n", response), "<p>x</p>\n");
    EXPECT_EQ(compared_part("Content-type: text/html\n\n<p>x</p>\n", response), response);
    EXPECT_EQ(compared_part("Location:/a\n\n", "Location:/a\n\n"), "Location:/a\n\n");
}

TEST(DocsExamples, EveryExampleGivesItsOutput) {
    HttpResponder web_server;
    ASSERT_GT(web_server.port(), 0);
    const std::vector<Example> examples = all_examples();
    ASSERT_FALSE(examples.empty());
    for (const Example& example : examples) {
        SCOPED_TRACE(example.name);
        EXPECT_TRUE(example.has(".out")) << "docs/examples/" << example.name << ".out is missing";
        DocsSite site(web_server.port());
        ASSERT_TRUE(site.ready());
        const CgiResult result = site.request(example);
        const std::string expected = example.has(".out") ? read_file(example.file(".out")) : std::string();
        const std::string actual = compared_part(expected, result.output);
        keep_actual_output(example, actual);
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_TRUE(matches_expected(expected, actual)) << "expected:\n" << expected << "\nactual:\n" << actual;
    }
}

// The mail example leaves one message per customer with an address in the
// spool, each addressed and rendered with its own row.
TEST(DocsExamples, TheMailExampleSpoolsOneMessagePerRow) {
    DocsSite site;
    ASSERT_TRUE(site.ready());
    const CgiResult result = site.request({"tags/kivMail"});
    EXPECT_EQ(result.exit_status, 0);
    std::vector<std::string> messages;
    for (const auto& entry : std::filesystem::directory_iterator(site.home() / "spool"))
        if (entry.path().filename().string().starts_with("mail")) messages.push_back(read_file(entry.path()));
    ASSERT_EQ(messages.size(), 2u);
    const struct {
        const char* to;
        const char* body;
    } expected[] = {{"ann@example.com", "Dear Ann Berg,\n\nthank you for your order."},
                    {"dan@example.com", "Dear Dan O'Brien,\n\nthank you for your order."}};
    for (const auto& [to, body] : expected) {
        int found = 0;
        for (const std::string& message : messages)
            if (message.find(to) != std::string::npos && message.find(body) != std::string::npos &&
                message.find("Your order") != std::string::npos)
                ++found;
        EXPECT_EQ(found, 1) << to;
    }
}

}  // namespace
}  // namespace kivora::test
