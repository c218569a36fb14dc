/*
 * Checks the platform's printf-style formatting against what C and Windows produce: rounding of
 * percentages, every digit of fixed decimals compared with snprintf over fixed and pseudo-random
 * doubles, the directives the program uses, and refusal of text longer than the buffer. The last
 * two tests run console output through captured_output, which checks that wprintf gives one byte
 * per character and that text from wprintf and WriteConsoleW comes out in the order it was
 * written.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "support/capture.h"

namespace {

// Formats one double into a 64-character buffer and returns it up to its terminating zero.
std::u16string formatted(const char16_t* format, double value) {
  char16_t buffer[64];
  platform::swprintf(buffer, 64, format, value);
  return buffer;
}

// Ties go to the even neighbour, so 12.5 gives 12 and 0.5 gives 0, while 37.5 and 1.5 round up;
// 1e21 is wider than the width of 3, and the field grows to hold it.
TEST(swprintf, rounds_percentages_to_nearest_with_ties_to_even) {
  const struct {
    double value;
    std::u16string text;
  } cases[] = {
      {0.0, u"  0"},
      {12.5, u" 12"},
      {37.5, u" 38"},
      {34.95, u" 35"},
      {69.9, u" 70"},
      {99.5, u"100"},
      {100.0, u"100"},
      {0.5, u"  0"},
      {1.5, u"  2"},
      {1234.4, u"1234"},
      {1e21, u"1000000000000000000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatted(u"%3.0f", c.value), c.text) << c.value;
}

// Every digit of the exact binary value, rounded as C rounds it: from the
// smallest subnormal to the largest double, at several precisions.
TEST(swprintf, writes_fixed_decimals_exactly_as_c_does) {
  // Signed zero, exact ties, subnormals down to the smallest, the largest double, and a literal
  // just past 2 to the 53rd that has no exact double.
  std::vector<double> values = {0.0,
                                -0.0,
                                0.5,
                                1.5,
                                2.5,
                                -2.5,
                                0.125,
                                0.375,
                                1e-310,
                                5e-324,
                                1.7976931348623157e308,
                                9007199254740993.0,
                                1e21,
                                123456.789,
                                0.1,
                                0.7,
                                99.95,
                                100.0 * 1 / 3};
  // A fixed seed makes the pseudo-random values the same on every run.
  std::uint64_t state = 42;
  for (int i = 0; i < 2000; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    double value;
    // Shifting high bits into low ones before the bits are taken as a double spreads the values
    // over signs, exponents and subnormals.
    std::uint64_t bits = state ^ (state >> 29);
    std::memcpy(&value, &bits, sizeof value);
    // NaN fails the first test, and an infinity fails the second because infinity minus infinity
    // is NaN; only finite values are kept.
    if (value == value && value - value == 0) values.push_back(value);
    values.push_back(static_cast<double>(state >> 40) / static_cast<double>((state & 0xFFFFF) + 1) * 100.0);
  }
  for (const double value : values) {
    for (const int precision : {0, 1, 2, 6, 9}) {
      // 512 characters hold the largest double's 309 integer digits with a point and 9 decimals.
      char expected[512];
      std::snprintf(expected, sizeof expected, "%.*f", precision, value);
      // Only one digit is replaced, so the precisions tried must stay within 0 to 9; precision 6
      // gives "%.6f".
      char16_t format[8] = u"%.0f";
      format[2] = static_cast<char16_t>(u'0' + precision);
      char16_t buffer[512];
      platform::swprintf(buffer, 512, format, value);
      EXPECT_EQ(std::u16string(buffer), std::u16string(expected, expected + std::strlen(expected)))
          << expected << " at " << precision;
    }
  }
}

TEST(swprintf, formats_the_directives_the_program_uses) {
  char16_t buffer[128];
  // %I64d takes a 64-bit value, %08X pads uppercase hex with zeros, %03u pads 7 to 007 but leaves
  // 123 as it is.
  platform::swprintf(buffer, 128, u"%s|%c|%I64d|%08X|%u|%03u|%03u|%%", u"k\u00e9", u'D', -9000000000LL, 5u, 7u, 7u,
                     123u);
  EXPECT_EQ(std::u16string(buffer), u"k\u00e9|D|-9000000000|00000005|7|007|123|%");
  platform::swprintf(buffer, 128, u"%08X %I64d", 0xDEADBEEFu, 2147483647LL);
  EXPECT_EQ(std::u16string(buffer), u"DEADBEEF 2147483647");
}

TEST(swprintf, refuses_a_text_longer_than_the_buffer) {
  char16_t buffer[4];
  // 12345 needs 5 characters plus the terminator in a buffer of 4, so a negative result; 123 fills
  // it exactly and returns 3.
  EXPECT_LT(platform::swprintf(buffer, 4, u"%u", 12345u), 0);
  EXPECT_EQ(platform::swprintf(buffer, 4, u"%u", 123u), 3);
  EXPECT_EQ(std::u16string(buffer), u"123");
}

TEST(wprintf, writes_one_byte_per_character_and_line_feeds_as_crlf) {
  const std::string out = captured_output([] {
    // é fits in one byte as 0xE9; alpha, the CJK character and the emoji's surrogate pair each
    // become a single "?".
    platform::wprintf(u"[%s]\n", u"a\u00e9\u0391\u4e2d\U0001F600b");
    platform::wprintf(u"x\ry\n");
  });
  EXPECT_EQ(out, "[a\xE9???b]\r\nx\ry\r\n");
}

TEST(console_channels, keep_the_order_in_which_they_were_written) {
  const std::string out = captured_output([] {
    platform::wprintf(u"comparing... %3.0f%%\r", 50.0);
    platform::DWORD written = 0;
    const std::u16string text = u"\u00e9\r\n";
    platform::WriteConsoleW(platform::GetStdHandle(platform::STD_OUTPUT_HANDLE), text.c_str(), 3, &written, nullptr);
    platform::wprintf(u"tail\n");
  });
  // Text from WriteConsoleW arrives as UTF-8 bytes with its CRLF left as written, between the
  // wprintf text before and after it.
  EXPECT_EQ(out, "comparing...  50%\r\xC3\xA9\r\ntail\r\n");
}

}  // namespace
