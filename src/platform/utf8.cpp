/*
 * Converts UTF-16 text to UTF-8 and appends it to a string. append_utf8 walks the text and lets
 * append_ascii copy each run of units below 0x80 in bulk. Each other unit or surrogate pair is
 * encoded through append_code_point, and a surrogate without its partner becomes U+FFFD.
 */
#include <cstdint>
#include <cstring>

#include "platform/layer.h"

namespace platform {

namespace {

// Covers both halves of a pair: high surrogates 0xD800–0xDBFF and low surrogates 0xDC00–0xDFFF.
bool is_surrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

// The byte count follows the range of the point; for example, U+00E9 gives 0xC0|3 = 0xC3, then
// 0x80|0x29 = 0xA9.
void append_code_point(std::string& out, char32_t point) {
  if (point < 0x80) {
    out += static_cast<char>(point);
  } else if (point < 0x800) {
    out += static_cast<char>(0xC0 | (point >> 6));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    out += static_cast<char>(0xE0 | (point >> 12));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (point >> 18));
    out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  }
}

}  // namespace

std::size_t append_ascii(std::string& out, std::u16string_view text) {
  // Measured first: room for the whole text would be cleared again and
  // again in a text where ASCII and other units alternate.
  std::size_t length = 0;
  // Four units at a time while none of them is above 0x7F.
  for (std::uint64_t units; length + 4 <= text.size(); length += 4) {
    std::memcpy(&units, text.data() + length, sizeof units);
    // Each 16-bit lane is masked with 0xFF80, which picks bits 7 to 15, so any set bit means one
    // of the four units is 0x80 or above; the lanes are alike, so byte order does not matter.
    if ((units & 0xFF80FF80FF80FF80ULL) != 0) break;
  }
  while (length < text.size() && text[length] < 0x80) ++length;
  const std::size_t at = out.size();
  out.resize(at + length);
  char* to = out.data() + at;
  const char16_t* from = text.data();
  for (std::size_t i = 0; i < length; ++i) to[i] = static_cast<char>(from[i]);
  return length;
}

void append_utf8(std::string& out, std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Now i stands on the first unit that is not ASCII, and the loop's ++i steps past what is
    // handled below.
    i += append_ascii(out, text.substr(i));
    if (i == text.size()) return;
    const char16_t unit = text[i];
    if (is_surrogate_pair(text, i)) {
      // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which takes four
      // bytes.
      append_code_point(out, 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (char32_t{text[i + 1]} - 0xDC00));
      ++i;
    } else if (is_surrogate(unit)) {
      append_code_point(out, 0xFFFD);
    } else {
      append_code_point(out, unit);
    }
  }
}

}  // namespace platform
