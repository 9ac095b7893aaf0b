/*
 * Tests decode_url_encoded, which decodes name=value text into a NameValue table and returns false
 * when a new name would not fit. The parameterized cases cover plus and percent decoding,
 * comma-joining of repeated names matched without regard to case, and the points where decoding
 * stops early. Two further tests pin down the role of the start slot and the 512-variable limit.
 */
#include "engine/cgi/url_decode.h"

#include <gtest/gtest.h>

namespace kivora {
namespace {

struct DecodeCase {
    const char* text;
    std::vector<NameValue> expected;
};

class UrlDecodeTest : public ::testing::TestWithParam<DecodeCase> {};


TEST_P(UrlDecodeTest, DecodesAndMergesPairs) {
    std::vector<NameValue> table;
    // Start slot 0 lets each pair merge with any slot of the table.
    ASSERT_TRUE(decode_url_encoded(GetParam().text, table, 0));
    ASSERT_EQ(table.size(), GetParam().expected.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].name, GetParam().expected[i].name) << i;
        EXPECT_EQ(table[i].value, GetParam().expected[i].value) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlDecodeTest,
    ::testing::Values(
        DecodeCase{"", {}},
        DecodeCase{"item=B%6Fok+Shelf&x=%2B", {{"item", "Book Shelf"}, {"x", "+"}}},
        DecodeCase{"a=1&a=2&A=3", {{"a", "1,2,3"}}},
        DecodeCase{"a=&a=2", {{"a", ",2"}}},
        DecodeCase{"v=a=b", {{"v", "a=b"}}},
        DecodeCase{"p=%4g", {{"p", "\x04g"}}},            // one hex digit spells a byte
        DecodeCase{"p=ab%zz", {{"p", "ab"}}},             // '%' without a digit ends the text
        DecodeCase{"p=ab%00cd", {{"p", "ab"}}},           // so does a zero byte
        DecodeCase{"a=1&&b=2&", {{"a", "1"}, {"b", "2"}}},  // empty pieces give nothing
        DecodeCase{"debug&b=2", {{"debug", ""}, {"b", "2"}}},
        DecodeCase{"%41%62c=%c3%a9", {{"Abc", "\xc3\xa9"}}}));

TEST(UrlDecode, MergesOnlyFromTheStartSlot) {
    std::vector<NameValue> table{{"a", "url"}};
    // Slot 0 lies before the start slot, so the form values merge into a new slot instead of into
    // the URL value.
    ASSERT_TRUE(decode_url_encoded("a=form&a=again", table, 1));
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].value, "url");
    EXPECT_EQ(table[1].value, "form,again");
}

TEST(UrlDecode, RefusesThe513thVariable) {
    std::string text;
    for (int i = 0; i < 512; ++i) text += "v" + std::to_string(i) + "=x&";
    std::vector<NameValue> table;
    ASSERT_TRUE(decode_url_encoded(text, table, 0));
    EXPECT_EQ(table.size(), 512u);
    // With 512 names stored, a repeated name still merges, while a new one is refused.
    EXPECT_TRUE(decode_url_encoded("v0=again", table, 0));  // merging needs no new slot
    EXPECT_FALSE(decode_url_encoded("one=more", table, 0));
}

}  // namespace
}  // namespace kivora
