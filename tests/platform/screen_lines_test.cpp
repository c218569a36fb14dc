// On a screen, a line that the next one covers whole need not be drawn: what
// is left out must never change what the screen shows at the end, and lines
// that are not covered whole are always drawn.
#include "platform/screen_lines.h"

#include <gtest/gtest.h>

#include "support/screen.h"

namespace {

// The texts appended one by one to what waits, written out after every
// `flush_every` texts, as the console does before a wait.
std::string drawn(const std::vector<std::string>& texts, std::size_t width, std::size_t flush_every) {
  platform::screen_lines<char> rows(width);
  std::string waiting;
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::size_t from = waiting.size();
    waiting += texts[i];
    waiting.resize(rows.appended(waiting.data(), from, waiting.size()));
    if ((i + 1) % flush_every == 0) {
      // The last coverable line waits, the rest goes out.
      const std::size_t held = rows.coverable_from(waiting.size());
      out += waiting.substr(0, held);
      waiting.erase(0, held);
      rows.written(held);
    }
  }
  return out + waiting;
}

std::string joined(const std::vector<std::string>& texts) {
  std::string all;
  for (const std::string& text : texts) all += text;
  return all;
}

TEST(screen_lines, leaves_out_only_lines_covered_whole_and_the_screen_stays_the_same) {
  const std::string walk_a = "phase 1: D:\\a" + std::string(60, ' ') + "\r";
  const std::string walk_b = "phase 1: D:\\bb" + std::string(59, ' ') + "\r";
  const struct {
    const char* what;
    std::vector<std::string> texts;
    std::size_t width;
    std::string expected;  // what is drawn, all texts written out once at the end
  } cases[] = {
      {"a run of percentages shows its last",
       {"\n", "comparing...  35%\r", "comparing...  70%\r", "comparing... 100%\r", "\r\n-- size=9\r\n"},
       80,
       "\ncomparing... 100%\r\r\n-- size=9\r\n"},
      {"the walk's lines, all of one length", {walk_a, walk_b, walk_a}, 80, walk_a},
      {"a shorter line covers nothing", {walk_a, "comparing... 100%\r"}, 80, walk_a + "comparing... 100%\r"},
      {"a line above 999% is longer, and covers",
       {"comparing... 100%\r", "comparing... 1000%\r"},
       80,
       "comparing... 1000%\r"},
      {"nor does a longer one that follows a shorter",
       {"comparing... 1000%\r", "comparing... 100%\r"},
       80,
       "comparing... 1000%\rcomparing... 100%\r"},
      {"lines with other characters are drawn as they come",
       {"phase 1: D:\\\xCE\xB2   \r", "phase 1: D:\\abcdef\r"},
       80,
       "phase 1: D:\\\xCE\xB2   \rphase 1: D:\\abcdef\r"},
      {"a line as wide as the screen wraps, and is drawn",
       {std::string(20, 'x') + "\r", std::string(20, 'y') + "\r"},
       20,
       std::string(20, 'x') + "\r" + std::string(20, 'y') + "\r"},
      {"a line ended by a line feed is never left out",
       {"comparing... 100%\n", "comparing... 100%\r"},
       80,
       "comparing... 100%\ncomparing... 100%\r"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(drawn(c.texts, c.width, c.texts.size() + 1), c.expected) << c.what;
    for (const std::size_t flush_every : {1, 2, 3}) {
      const std::string out = drawn(c.texts, c.width, flush_every);
      EXPECT_EQ(fixture::screen_of(out, c.width), fixture::screen_of(joined(c.texts), c.width))
          << c.what << ", written out every " << flush_every;
    }
  }
}

}  // namespace
