// A hundred messages spooled and flushed to a local server all arrive and are
// all filed as sent. The times are printed; bench/mail_bench.sh runs this test
// from an optimised build and holds the figures against their targets.
#include <gtest/gtest.h>

#include <cstdio>

#include "engine/mail/spool.h"
#include "tests/mail/mail_test_support.h"

namespace kivora::test {
namespace {

constexpr int kMessages = 100;

TEST(MailPerformance, HundredMessagesSpoolAndFlushInTime) {
    SmtpSink sink;
    ASSERT_NE(sink.port(), 0);
    MailHome home;
    home.configure({.smtp_port = sink.port(), .log_level = 0});
    SpooledMail mail;
    mail.body.clear();
    for (int line = 0; line < 20; ++line) mail.body += "A line of the message body, as a template writes it.\n";

    const auto spool_start = Clock::now();
    for (int i = 0; i < kMessages; ++i) ASSERT_TRUE(spool_mail(mail));
    const auto spool_time = Clock::now() - spool_start;

    const auto flush_start = Clock::now();
    flush_mail_spool();
    const auto flush_time = Clock::now() - flush_start;

    const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
    std::printf("[ figures  ] spooling %d messages: %.1f ms; flushing them to aiosmtpd: %.1f ms\n", kMessages,
                ms(spool_time), ms(flush_time));
    EXPECT_EQ(sink.messages().size(), static_cast<std::size_t>(kMessages));
    EXPECT_EQ(files_in(home.sent()).size(), static_cast<std::size_t>(kMessages));
}

}  // namespace
}  // namespace kivora::test
