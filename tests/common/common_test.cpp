// The shared text helpers that the signal handlers and the screens rely on:
// the signal-safe number text and the cut to the text limit.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "common.h"

namespace common_common_test {

TEST(SignalSafeNumber, TextAsPrintfWritesIt) {
  struct Case {
    long value;
    int width;
    const char *text;
  } cases[] = {
      {0, 1, "0"},          {7, 2, "07"},       {130, 1, "130"},         {2026, 4, "2026"},
      {-5, 1, "-5"},        {-5, 3, "-005"},    {12345, 2, "12345"},
      {LONG_MIN, 1, "-9223372036854775808"},    {LONG_MAX, 1, "9223372036854775807"},
  };
  for (const Case &c : cases) {
    char out[24];
    size_t n = signal_safe_number(out, c.value, c.width);
    EXPECT_STREQ(out, c.text) << c.value << " width " << c.width;
    EXPECT_EQ(n, std::string(c.text).size()) << c.value;
  }
}

TEST(BoundedText, CutsAtTheTextLimitAndTakesNull) {
  EXPECT_EQ(bounded_text(nullptr), "");
  EXPECT_EQ(bounded_text("short"), "short");
  // A 4096-byte buffer's text: 4095 bytes.
  const std::string limit(4095, 'x');
  EXPECT_EQ(bounded_text(limit.c_str()), limit);
  EXPECT_EQ(bounded_text((limit + "yz").c_str()), limit);
}

}  // namespace common_common_test
