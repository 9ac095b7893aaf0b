// kvrcgi end to end: an error page of a request is mailed to the
// administrator by the spool flush when the process ends.
#include <gtest/gtest.h>

#include "tests/mail/mail_test_support.h"
#include "tests/support/run_cgi.h"

namespace kivora::test {
namespace {

TEST(ProcessEndTest, ErrorPageIsMailedToTheAdministratorAfterTheRequest) {
    SmtpSink sink;
    ASSERT_NE(sink.port(), 0);
    MailHome home;
    // LogSendEmail=1 goes into [Log] through log_keys, and an [Admin] section with AdminEmail is
    // appended after [SMTP]; the envelope check below expects that address.
    home.configure({.smtp_port = sink.port(),
                    .log_keys = "LogSendEmail=1\n",
                    .extra = "[Admin]\nAdminEmail=admin@example.com\n"});
    // The c text appears after the code on the page, and the e and t texts appear in the mail body
    // under Explanation and Troubleshooting Information.
    home.dir().write("kvr_msg.ini", "[ErrorMsg]\n10220c=No template\n10220e=Nothing was named.\n10220t=Name one.\n");

    const CgiResult result = run_kvrcgi({{"KIVORA_HOME", home.dir().str()},
                                         {"REQUEST_METHOD", "GET"},
                                         {"QUERY_STRING", ""},
                                         {"GATEWAY_INTERFACE", "CGI/1.1"}});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_NE(result.output.find("Error Code = 10220: No template"), std::string::npos);

    ASSERT_EQ(sink.messages().size(), 1u);
    EXPECT_EQ(sink.envelope("000001"), (std::vector<std::string>{"<>", "admin@example.com"}));
    auto facts = parse_mime(sink.eml_path("000001"));
    EXPECT_NE(facts["header.Subject"].find("Error 10220 occured"), std::string::npos);
    EXPECT_NE(facts["body"].find("Error Code = 10220\nExplanation = Nothing was named.\n"
                                 "Troubleshooting Information = Name one.\n"),
              std::string::npos);
    // run_kvrcgi returns only after the process has exited, so an empty spool and one file in sent
    // show that the flush ran when kvrcgi ended.
    EXPECT_TRUE(files_in(home.spool()).empty());
    EXPECT_EQ(files_in(home.sent()), std::vector<std::string>{"mail000001.txt"});
}

}  // namespace
}  // namespace kivora::test
