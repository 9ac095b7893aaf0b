// Template runs end to end: kvrcgi started as a web server starts it, over
// small template files, with the whole response (header and body) compared.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/run_cgi.h"
#include "tests/support/temp_dir.h"

namespace kivora::test {
namespace {

// The header kvrcgi writes before each body; the expected responses start with it unless a cookie
// or redirect changes the header.
const std::string kHtml = "Content-type: text/html\n\n";

// Error sections with a frame of single characters read as one short line:
// "[(Error Code = 12080: run failed)|]".
const std::string kCatalogue =
    "[ErrorMsg]\n00000header=[\n00000c=(\n00000e=)\n00000t=|\n00000footer=]\n"
    "10220c=no template\n12080c=run failed\n12100c=bad bound #CurVarName__#\n10810c=undefined #CurVarName__#\n";

// Builds the framed text the catalogue below gives an error, for example ("12080", "run failed")
// gives "[(Error Code = 12080: run failed)|]".
std::string error_section(const std::string& code, const std::string& message) {
    return "[(Error Code = " + code + ": " + message + ")|]";
}
const std::string kRunFailed = error_section("12080", "run failed");

// Searching resumes past the inserted text, so a replacement containing the searched text cannot
// loop forever.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// SetUp creates the log directory and a LogLevel 1 configuration. A test may call configure again
// for a higher log level or extra sections before its requests.
class TemplateE2ETest : public ::testing::Test {
protected:
    void SetUp() override {
        home.write("log/.keep", "");
        configure();
    }

    void configure(const std::string& log_level = "1", const std::string& extra = "") {
        home.write("kvrsvr.ini", "[Log]\nLogLevel=" + log_level + "\nLogFilePath=" + home / "log" + "\n" + extra);
        home.write("kvr_msg.ini", kCatalogue);
    }

    // Writes a template below site/; "@SITE@" in it stands for that directory.
    std::string page(const std::string& name, const std::string& content) {
        return home.write("site/" + name, replace_all(content, "@SITE@", home / "site"));
    }

    // The query is appended straight after the template name, so extra parameters must begin with
    // "&". Entries in extra override the default environment.
    CgiResult get(const std::string& template_name, const std::string& query = "",
                  std::map<std::string, std::string> extra = {}) {
        std::map<std::string, std::string> env{{"KIVORA_HOME", home.str()},
                                               {"REQUEST_METHOD", "GET"},
                                               {"QUERY_STRING", "template=" + template_name + query},
                                               {"GATEWAY_INTERFACE", "CGI/1.1"}};
        for (auto& [name, value] : extra) env[name] = value;
        return run_kvrcgi(env);
    }

    // Always writes page.kvt, so each call replaces the previous page.
    CgiResult run_page(const std::string& content, const std::string& query = "",
                       std::map<std::string, std::string> extra = {}) {
        return get(page("page.kvt", content), query, std::move(extra));
    }

    std::string log_text() { return home.read("log/kivora.log"); }

    TempDir home;
};

struct PageCase {
    const char* what;
    std::string content;
    std::string response;
    std::string query = "";
};

// Each case is a separate request. An unset #name# in plain text stays literal. The final line
// feed never reaches the output. Case labels match ignoring case ("blue" selects BLUE). A failing
// tag keeps the output before it and replaces the rest with the error section. Cookies become
// header lines in tag order, and a redirect drops the content type and cookies and ends output at
// the tag. Cookie values or URLs containing a line break fail instead of adding a header.
TEST_F(TemplateE2ETest, EachTagGivesItsWholeResponse) {
    const std::vector<PageCase> cases = {
        {"plain text", "<p>Hello, #name#</p>\n", kHtml + "<p>Hello, #name#</p>"},
        {"comments vanish", "a<!-- <kivAbort> -->b", kHtml + "ab"},
        {"set and if", "<kivSet who = \"#url.who#\"><kivIf #who eq \"ann\"#>hi ann<kivElse>hi stranger</kivIf>",
         kHtml + "hi ann", "&who=ann"},
        {"else-if chain", "<kivIf #url.n eq 1#>one<kivElseIf #url.n eq 2#>two<kivElse>more</kivIf>", kHtml + "two",
         "&n=2"},
        {"for loop", "<ul><kivFor i = 1 to 3>\n<li>item</li></kivFor>\n</ul>",
         kHtml + "<ul>\n<li>item</li>\n<li>item</li>\n<li>item</li>\n</ul>"},
        {"while loop", "<kivSet i = 3><kivWhile #i gt 0#>*<kivSet i = #i - 1#></kivWhile>.", kHtml + "***."},
        {"select case", "<kivSelectCase #url.c#><kivCase red>R<kivCase BLUE>B<kivCaseElse>?</kivSelectCase>",
         kHtml + "B", "&c=blue"},
        {"exit and abort", "<kivFor i = 1 to 9>x<kivIf #i eq 2#><kivExitFor></kivIf></kivFor>!<kivAbort>never",
         kHtml + "xx!"},
        {"beep writes nothing", "a<kivBeep>b", kHtml + "ab"},
        {"failed tag", "a<kivIf 1>b", kHtml + "a" + kRunFailed},
        {"bad loop bound", "a<kivFor i = x1 to 3>b</kivFor>", kHtml + "a" + error_section("12100", "bad bound x1")},
        {"undefined variable", "a<kivSet x = #nothing#>", kHtml + "a" + error_section("10810", "undefined nothing")},
        {"undefined variable, check off", "a<kivVarExistCheck Off><kivSet x = #nothing#>", kHtml + "a"},
        {"ends inside a comment", "a<!-- open", kHtml + kRunFailed},
        {"cut off tag", "a <kivSet x =", kHtml + "a " + kRunFailed},
        {"cut off after <", "a <", kHtml + kRunFailed},  // the load itself fails
        {"stray close tags", "</kivIf></kivFor> <kivCase 1>", kHtml + "</kivIf></kivFor> <kivCase 1>"},
        {"cookie", "page<kivCookie name = a value = 1>", "Content-type: text/html\nSet-Cookie:a=1\n\npage"},
        {"two cookies in tag order",
         "<kivCookie name=b value=2 expires=\"Fri, 01 Jan 2100 00:00:00 GMT\" secure>x<kivCookie name=a value=1>",
         "Content-type: text/html\nSet-Cookie:b=2;expires=Fri, 01 Jan 2100 00:00:00 GMT;secure\n"
         "Set-Cookie:a=1\n\nx"},
        {"cookie seen by the same request", "<kivCookie name=c value=v1><kivIf #cookie.c eq \"v1\"#>seen</kivIf>",
         "Content-type: text/html\nSet-Cookie:c=v1\n\nseen"},
        {"cookie without a value", "x<kivCookie name=a>", kHtml + "x" + kRunFailed},
        {"cookie with a line break", "x<kivCookie name=a value=\"1\nLocation: /evil\">", kHtml + "x" + kRunFailed},
        {"redirect", "before <kivLocation URL = \"http://example.com/x?a=1\"> after",
         "Location:http://example.com/x?a=1\n\nbefore "},
        {"redirect wins over cookies", "<kivCookie name=a value=1><kivLocation URL=\"/next\">", "Location:/next\n\n"},
        {"redirect with a line break", "x<kivLocation URL=\"/a\r\nSet-Cookie:x=1\">", kHtml + "x" + kRunFailed},
    };
    // Even failing pages must exit with status 0, since the error is part of the page.
    for (const PageCase& c : cases) {
        SCOPED_TRACE(c.what);
        const CgiResult result = run_page(c.content, c.query);
        EXPECT_EQ(result.output, c.response);
        EXPECT_EQ(result.exit_status, 0);
    }
}

// Each helper template is written before any case uses it. The attribute names template, script
// and code all include a file, while file is refused. A variable set in an included template is
// visible after it, as the inner=1 cookie shows.
TEST_F(TemplateE2ETest, IncludesRunInPlaceWithBufferedOutput) {
    page("part.kvt", "[part <kivSet from_part = 1>]");
    page("stop.kvt", "b<kivAbort>c");
    page("exit.kvt", "x<kivExitFor>y");
    page("cookie.kvt", "<kivCookie name = inner value = \"#from_part#\">");
    const std::vector<PageCase> cases = {
        {"include", "a <kivInclude template = \"@SITE@/part.kvt\"> b", kHtml + "a [part ] b"},
        {"cookie from an include", "<kivInclude template=\"@SITE@/part.kvt\"><kivInclude script=\"@SITE@/cookie.kvt\">.",
         "Content-type: text/html\nSet-Cookie:inner=1\n\n[part ]."},
        {"abort inside an include ends the request's template",
         "a<kivInclude template=\"@SITE@/stop.kvt\">never", kHtml + "ab"},
        {"exit inside an include ends only that template",
         "a<kivFor i = 1 to 2><kivInclude code=\"@SITE@/exit.kvt\">|</kivFor>", kHtml + "ax|x|"},
        {"missing include", "a <kivInclude template=\"@SITE@/none.kvt\"> b", kHtml + "a " + error_section("10220", "no template")},
        {"bad attribute", "a <kivInclude file=@SITE@/part.kvt> b", kHtml + "a " + kRunFailed},
    };
    for (const PageCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The expected responses may contain @SITE@, so it is replaced here the same way page()
        // replaces it in the templates.
        EXPECT_EQ(run_page(c.content).output, replace_all(c.response, "@SITE@", home / "site"));
    }
    // Running the first case last leaves a log holding only its include messages.
    run_page(cases.front().content);  // each request starts the log afresh
    const std::string log = log_text();
    EXPECT_NE(log.find("Read in KIVINCLUDE file: " + home / "site/part.kvt\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Handle over the kivInclude file: " + home / "site/part.kvt\n"), std::string::npos);
}

TEST_F(TemplateE2ETest, MissingTemplates) {
    // With 10220 in the catalogue, a missing template gives its error section. With an empty
    // [ErrorMsg] section, a fixed fallback text naming the path appears instead.
    EXPECT_EQ(get(home / "site/none.kvt").output, kHtml + error_section("10220", "no template"));
    home.write("kvr_msg.ini", "[ErrorMsg]\n");
    EXPECT_EQ(get(home / "site/none.kvt").output,
              kHtml + "Error: Open template file: " + home / "site/none.kvt" +
                  " Failed<BR>Try to provide a correct Template file<BR>");
}

TEST_F(TemplateE2ETest, LogicalTemplatePathsAndTheTemplateName) {
    // Maps the logical path /app to site/ and gives 10220 a text that names #CurTemplateName__#.
    configure("1", "[Template]\nTmpLogicalPath1=/app\nTmpPhysicalPath1=" + home / "site" + "\n");
    home.write("kvr_msg.ini", replace_all(kCatalogue, "10220c=no template", "10220c=no #CurTemplateName__#"));
    page("shop/list.kvt", "<kivIf #CurTemplateName__ eq \"" + home / "site/shop/list.kvt" + "\"#>named</kivIf>");
    // "/APP/shop/list" is found despite the different case and the missing .kvt, and
    // #CurTemplateName__# holds the physical path it resolved to.
    EXPECT_EQ(get("/APP/shop/list").output, kHtml + "named");
    EXPECT_EQ(get("/app/none.kvt").output, kHtml + error_section("10220", "no " + home / "site/none.kvt"));
    // A name that climbs out of its directory opens nothing.
    home.write("secret.kvt", "TOP SECRET");
    EXPECT_EQ(get("/app/../secret.kvt").output.find("TOP SECRET"), std::string::npos);
}

std::string repeated(const std::string& unit, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += unit;
    return text;
}

// LogLevel 3 is set so that the include-limit error reaches the log.
TEST_F(TemplateE2ETest, BadTemplatesFailCleanly) {
    configure("3");
    // A template that includes itself stops at the include limit.
    const std::string self = page("self.kvt", "x<kivInclude template=\"@SITE@/self.kvt\">");
    const CgiResult selfish = get(self);
    EXPECT_EQ(selfish.exit_status, 0);
    // The top template and 64 nested includes each print an x before the 66th fails: 1 + 64 = 65.
    EXPECT_EQ(selfish.output, kHtml + std::string(65, 'x') + kRunFailed);
    EXPECT_NE(log_text().find("Error: kivInclude nested deeper than 64 templates"), std::string::npos);

    // Every malformed or too deeply nested page must end in the run-failed section with exit
    // status 0, not in a crash. This includes 10,000 nested ifs and lower-case kivif tags.
    const std::vector<PageCase> cases = {
        {"10,000 nested ifs", repeated("<kivIf 1>", 10000) + "core" + repeated("</kivIf>", 10000), kHtml + kRunFailed},
        {"nesting beyond the block limit", repeated("<kivif 1>", 300) + "core" + repeated("</kivif>", 300),
         kHtml + kRunFailed},
        {"nested loops beyond the limit", repeated("<kivFor i=1 to 1>", 250) + "core" + repeated("</kivFor>", 250),
         kHtml + kRunFailed},
        {"unbalanced while", "<kivWhile 1>x", kHtml + kRunFailed},
        {"unbalanced case", "<kivSelectCase 1><kivCase 1>x", kHtml + kRunFailed},
        {"if cut off", "<kivIf 1", kHtml + kRunFailed},
        {"for cut off", "<kivFor i = 1 to", kHtml + kRunFailed},
        {"cookie cut off", "<kivCookie name = a value", kHtml + kRunFailed},
    };
    for (const PageCase& c : cases) {
        SCOPED_TRACE(c.what);
        const CgiResult result = run_page(c.content);
        EXPECT_EQ(result.output, c.response);
        EXPECT_EQ(result.exit_status, 0);
    }
}

// LogLevel 3 is set so the size refusal is logged.
TEST_F(TemplateE2ETest, HugeTemplatesAreServedOrRefused) {
    configure("3");
    const std::string line = "<p>a line of plain text in a huge page</p>\n";
    std::string huge;
    while (huge.size() < 10 * 1024 * 1024) huge += line;
    const CgiResult plain = run_page(huge);
    ASSERT_EQ(plain.output.size(), kHtml.size() + huge.size() - 1);  // the last line feed follows no token
    EXPECT_EQ(plain.output.compare(kHtml.size(), 1000, huge, 0, 1000), 0);

    const CgiResult in_block = run_page("<kivIf 1>" + huge + "</kivIf>");
    EXPECT_EQ(in_block.output, kHtml + kRunFailed);
    EXPECT_NE(log_text().find("exceeds the limit of 24575"), std::string::npos);
}

// ru_maxrss for RUSAGE_CHILDREN is the largest peak of any child already waited for, in kilobytes
// on Linux. It therefore covers every kvrcgi run so far in this process, not just the last one.
long children_max_rss_kb() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss;
}

// Wall time of work on the steady clock, in seconds.
double seconds_for(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Sanitizer builds run every iteration some thirty times slower: they run a
// shorter loop, long enough to show growth all the same.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kLongLoop = 2'000'000;
#else
// The short run uses a tenth of this count, and the long run uses it whole.
constexpr long kLongLoop = 10'000'000;
#endif

TEST_F(TemplateE2ETest, LongLoopsRunInConstantMemoryAndLinearTime) {
    configure("3");
    const std::string short_page = "<kivFor i = 1 to " + std::to_string(kLongLoop / 10) + "></kivFor>done";
    const std::string long_page = "<kivFor i = 1 to " + std::to_string(kLongLoop) + "></kivFor>done";
    CgiResult small, large;
    const double small_time = seconds_for([&] { small = run_page(short_page); });
    const double large_time = seconds_for([&] { large = run_page(long_page); });
    EXPECT_EQ(small.output, kHtml + "done");
    EXPECT_EQ(large.output, kHtml + "done");
    // Ten times the iterations may take at most twenty times the time, plus one second for process
    // start-up, so only growth worse than linear fails.
    EXPECT_LT(large_time, 20 * small_time + 1.0) << small_time << " s and " << large_time << " s";
    EXPECT_LT(children_max_rss_kb(), 200 * 1024);  // any growth per iteration would show
}

}  // namespace
}  // namespace kivora::test
