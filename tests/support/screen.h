// The rows a terminal shows after a stream of text, as far as this program's
// output goes: printable characters, carriage returns and line feeds, rows of
// a given width that wrap.
#pragma once

#include <string>
#include <vector>

namespace fixture {

inline std::vector<std::string> screen_of(const std::string& stream, std::size_t width) {
  std::vector<std::string> rows(1);
  std::size_t row = 0;
  std::size_t column = 0;
  for (const char c : stream) {
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      rows.emplace_back();
      row = rows.size() - 1;
      column = 0;
    } else {
      if (column == width) {
        rows.emplace_back();
        row = rows.size() - 1;
        column = 0;
      }
      if (rows[row].size() <= column) rows[row].resize(column + 1, ' ');
      rows[row][column++] = c;
    }
  }
  return rows;
}

}  // namespace fixture
