// What a screen shows of lines drawn over each other. A line that ends with a
// carriage return is drawn over by the next one from the start of the row:
// when both are printable ASCII, one column a character, and the next is at
// least as long and both fit the row, nothing of the first is left to see,
// and it need not be drawn at all.
#pragma once

#include <cstddef>
#include <cstring>

namespace platform {

template <typename Char>
class screen_lines {
 public:
  // Lines as long as the screen's rows, or longer, are never left out (0:
  // the width is not known, and nothing is).
  explicit screen_lines(std::size_t width = 0) : width_(width) {}

  // text[from, used) was just appended to what waits, text[0, used): a line
  // it covers whole is taken out. Returns the new length of what waits.
  std::size_t appended(Char* text, std::size_t from, std::size_t used) {
    for (std::size_t at = from; at < used; ++at) {
      const Char c = text[at];
      if (c != Char('\r') && c != Char('\n')) {
        if (c < Char(0x20) || c > Char(0x7E)) plain_ = false;
        continue;
      }
      const bool candidate = c == Char('\r') && plain_ && !row_begun_before_ && at - line_begin_ < width_;
      if (candidate && covered_ && cover_end_ == line_begin_ && at - line_begin_ + 1 >= cover_end_ - cover_begin_) {
        const std::size_t gone = cover_end_ - cover_begin_;
        std::memmove(text + cover_begin_, text + line_begin_, (used - line_begin_) * sizeof(Char));
        used -= gone;
        at -= gone;
        line_begin_ -= gone;
      }
      covered_ = candidate;
      cover_begin_ = line_begin_;
      cover_end_ = at + 1;
      line_begin_ = at + 1;
      plain_ = true;
      row_begun_before_ = false;
    }
    return used;
  }

  // Where the last line that a next one may still cover begins, when it is
  // the last thing that waits; otherwise used.
  std::size_t coverable_from(std::size_t used) const { return covered_ && cover_end_ == used ? cover_begin_ : used; }

  // The first count characters of what waits were written out: what stays
  // moves to the front.
  void written(std::size_t count) {
    // A row whose beginning went out is drawn as it comes.
    row_begun_before_ = row_begun_before_ || count > line_begin_;
    line_begin_ = count > line_begin_ ? 0 : line_begin_ - count;
    if (covered_ && cover_begin_ >= count) {
      cover_begin_ -= count;
      cover_end_ -= count;
    } else {
      covered_ = false;
    }
  }

 private:
  std::size_t width_;
  // Where the row being drawn begins in what waits, and whether it is
  // printable ASCII so far.
  std::size_t line_begin_ = 0;
  bool plain_ = true;
  bool row_begun_before_ = false;
  // The last whole line, ended by a carriage return, that the next may cover.
  bool covered_ = false;
  std::size_t cover_begin_ = 0;
  std::size_t cover_end_ = 0;
};

}  // namespace platform
