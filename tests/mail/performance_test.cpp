// How long spooling and flushing take: 100 messages must spool in under
// 100 ms and reach a local server in under 2 s. The figures are printed;
// bench/mail_bench.sh runs these tests from an optimised build.
#include <gtest/gtest.h>

#include <cstdio>

#include "engine/mail/spool.h"
#include "tests/mail/mail_test_support.h"

namespace kivora::test {
namespace {

constexpr int kMessages = 100;

// Sanitizers slow every system call several times over: the limits hold for
// the optimised build, the figures are printed either way.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kTimed = false;
#else
constexpr bool kTimed = true;
#endif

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
    if (kTimed) {
        EXPECT_LT(spool_time, 100ms);
        EXPECT_LT(flush_time, 2s);
    }
}

}  // namespace
}  // namespace kivora::test
