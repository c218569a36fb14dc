// One formatter for both platforms: the C libraries disagree on %s (narrow or
// wide), on %I64d and on how %.0f rounds, and the program's output must be the
// same bytes everywhere.
#include <charconv>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/layer.h"
#include "platform/platform.h"

namespace platform {

namespace {

// The flags, width and precision of one directive as parse_directive reads them. A precision of -1
// means none was given. wide_integer is set by the I64 prefix and makes %d, %u and %X take a
// 64-bit argument.
struct directive {
  bool left = false;
  bool zero = false;
  int width = 0;
  int precision = -1;
  bool wide_integer = false;
};

// Each byte becomes one code unit, so this is right only for ASCII text such as the digits, signs
// and letters made here.
std::u16string widen(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// A body as wide as the width or wider is written whole and never cut. The '-' flag wins over '0'.
// Zeros go between a leading minus and the digits, so width 5 turns "-42" into "-0042".
void append_padded(std::u16string& out, const directive& d, std::u16string_view body, bool numeric) {
  const std::size_t width = static_cast<std::size_t>(d.width);
  if (body.size() >= width) {
    out += body;
  } else if (d.left) {
    out += body;
    out.append(width - body.size(), u' ');
  } else if (d.zero && numeric) {
    std::size_t sign = (!body.empty() && body[0] == u'-') ? 1 : 0;
    out += body.substr(0, sign);
    out.append(width - body.size(), u'0');
    out += body.substr(sign);
  } else {
    out.append(width - body.size(), u' ');
    out += body;
  }
}

// to_chars writes a leading minus for negative values. 32 chars hold any 64-bit value in base 10
// or 16. upper turns the hex letters into capitals.
template <typename Number>
std::u16string integer_text(Number value, int base, bool upper) {
  char digits[32];
  auto result = std::to_chars(digits, digits + sizeof digits, value, base);
  std::string text(digits, result.ptr);
  if (upper) {
    for (char& c : text) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return widen(text);
}

// A number of any size, as 32-bit limbs, the least significant first: a
// double's exact value, scaled to the digits wanted, fits a few of them.
using big_number = std::vector<std::uint32_t>;

// Multiplies in place, carrying into a new top limb when the product overflows. An empty number
// (zero) stays empty.
void multiply(big_number& n, std::uint32_t factor) {
  std::uint64_t carry = 0;
  for (std::uint32_t& limb : n) {
    const std::uint64_t product = std::uint64_t{limb} * factor + carry;
    limb = static_cast<std::uint32_t>(product);
    carry = product >> 32;
  }
  if (carry != 0) n.push_back(static_cast<std::uint32_t>(carry));
}

// Bits above the top limb read as zero.
bool bit_at(const big_number& n, std::size_t bit) {
  return bit / 32 < n.size() && ((n[bit / 32] >> (bit % 32)) & 1) != 0;
}

// The sticky test for rounding: whether any bit under `bit` is set.
bool any_bit_below(const big_number& n, std::size_t bit) {
  for (std::size_t i = 0; i < bit; ++i) {
    if (bit_at(n, i)) return true;
  }
  return false;
}

// Floor division by 2 to the power `bits`. Limbs wholly below the shift are dropped, and each kept
// limb takes the low bits of the limb above it. Shifting past the top gives an empty number.
big_number shifted_right(const big_number& n, std::size_t bits) {
  big_number out;
  for (std::size_t i = bits / 32; i < n.size(); ++i) {
    std::uint64_t limb = n[i] >> (bits % 32);
    if (bits % 32 != 0 && i + 1 < n.size()) limb |= std::uint64_t{n[i + 1]} << (32 - bits % 32);
    out.push_back(static_cast<std::uint32_t>(limb));
  }
  return out;
}

// If every limb wraps to zero, a new top limb of 1 is added. An empty number becomes 1.
void add_one(big_number& n) {
  for (std::uint32_t& limb : n) {
    if (++limb != 0) return;
  }
  n.push_back(1);
}

// Divides by 10^9 from the top limb down, and each remainder gives nine digits, least significant
// first. Only the last chunk stops at its leading zeros. For example, 1000000000 gives nine '0's
// and then "1", which reverses to "1000000000".
std::string decimal_digits(big_number n) {
  std::string digits;
  while (!n.empty()) {
    std::uint64_t rest = 0;
    for (std::size_t i = n.size(); i-- > 0;) {
      const std::uint64_t part = (rest << 32) | n[i];
      n[i] = static_cast<std::uint32_t>(part / 1000000000);
      rest = part % 1000000000;
    }
    while (!n.empty() && n.back() == 0) n.pop_back();
    for (int i = 0; i < 9 && (rest != 0 || !n.empty()); ++i, rest /= 10) digits += static_cast<char>('0' + rest % 10);
  }
  // Zero has no chunks and is written as "0".
  if (digits.empty()) digits.push_back('0');
  return std::string(digits.rbegin(), digits.rend());
}

// The exact binary value rounded to `precision` decimals, to nearest with
// ties to even, as C's printf does.
std::u16string fixed_text(double value, int precision) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const bool negative = (bits >> 63) != 0;
  const int exponent_bits = static_cast<int>((bits >> 52) & 0x7FF);
  std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
  if (exponent_bits == 0x7FF) return mantissa != 0 ? u"nan" : negative ? u"-inf" : u"inf";
  // The value is mantissa times 2 to the power exponent. A normal number adds the implicit bit 52,
  // and its exponent is the stored one minus 1075. A subnormal has no implicit bit and uses -1074.
  int exponent = exponent_bits == 0 ? -1074 : exponent_bits - 1075;
  if (exponent_bits != 0) mantissa |= std::uint64_t{1} << 52;

  big_number scaled{static_cast<std::uint32_t>(mantissa), static_cast<std::uint32_t>(mantissa >> 32)};
  // Scaling by 10^precision makes the wanted decimals part of the integer that is kept.
  for (int i = 0; i < precision; ++i) multiply(scaled, 10);
  for (; exponent > 0; --exponent) multiply(scaled, 2);
  // When the exponent is negative, shifting right by its size keeps the integer part.
  big_number rounded = shifted_right(scaled, static_cast<std::size_t>(-exponent));
  if (exponent < 0) {
    // `half` is the bit worth half a unit of the last digit kept. The value rounds up when that
    // bit is set and either a lower bit is set or the kept value is odd. For 2.5 at %.0f, scaled
    // is 5·2^50 and the shift of 51 keeps 2. Bit 50 is set, no lower bit is set and 2 is even, so
    // the result is "2". The same steps give "4" for 3.5.
    const std::size_t half = static_cast<std::size_t>(-exponent) - 1;
    if (bit_at(scaled, half) && (any_bit_below(scaled, half) || bit_at(rounded, 0))) add_one(rounded);
  }
  while (!rounded.empty() && rounded.back() == 0) rounded.pop_back();

  std::string digits = decimal_digits(rounded);
  const std::size_t decimals = static_cast<std::size_t>(precision);
  // Zeros are added in front so that one digit stands before the point. At precision 2, a rounded
  // value of 5 becomes "005" and then "0.05".
  if (digits.size() <= decimals) digits.insert(0, decimals + 1 - digits.size(), '0');
  if (decimals > 0) digits.insert(digits.size() - decimals, 1, '.');
  // The sign stays when the value rounds to zero, so -0.001 at %.0f gives "-0".
  if (negative) digits.insert(digits.begin(), '-');
  return widen(digits);
}

// `p` points just past '%'. The '-' and '0' flags may come in any order, so "08" is the zero flag
// with width 8. A '.' with no digits gives a precision of 0. The result points at the conversion
// character, which may be the terminating zero.
const char16_t* parse_directive(const char16_t* p, directive& d) {
  for (;; ++p) {
    if (*p == u'-') {
      d.left = true;
    } else if (*p == u'0') {
      d.zero = true;
    } else {
      break;
    }
  }
  for (; *p >= u'0' && *p <= u'9'; ++p) d.width = d.width * 10 + (*p - u'0');
  if (*p == u'.') {
    d.precision = 0;
    for (++p; *p >= u'0' && *p <= u'9'; ++p) d.precision = d.precision * 10 + (*p - u'0');
  }
  if (p[0] == u'I' && p[1] == u'6' && p[2] == u'4') {
    d.wide_integer = true;
    p += 3;
  }
  return p;
}

}  // namespace

// Each directive takes its argument from `args` in turn. The caller starts and ends the list.
std::u16string format_text(const char16_t* format, std::va_list args) {
  std::u16string out;
  for (const char16_t* p = format; *p != 0; ++p) {
    if (*p != u'%') {
      out += *p;
      continue;
    }
    // `start` is kept so that a directive not understood here can be copied as it stands.
    const char16_t* start = p;
    directive d;
    p = parse_directive(p + 1, d);
    switch (*p) {
      case u'%':
        out += u'%';
        break;
      case u'c':
        // A character passed through "..." arrives as an int and keeps one code unit.
        append_padded(out, d, std::u16string(1, static_cast<char16_t>(va_arg(args, int))), false);
        break;
      case u's': {
        const char16_t* text = va_arg(args, const char16_t*);
        append_padded(out, d, text != nullptr ? std::u16string_view(text) : u"(null)", false);
        break;
      }
      case u'd':
        append_padded(out, d,
                      d.wide_integer ? integer_text(va_arg(args, long long), 10, false)
                                     : integer_text(va_arg(args, int), 10, false),
                      true);
        break;
      case u'u':
      case u'X': {
        // Both conversions take an unsigned argument. The capitals matter only for %X.
        const int base = *p == u'u' ? 10 : 16;
        append_padded(out, d,
                      d.wide_integer ? integer_text(va_arg(args, unsigned long long), base, true)
                                     : integer_text(va_arg(args, unsigned int), base, true),
                      true);
        break;
      }
      case u'f':
        // The default precision is 6. Zero padding keeps the sign first, so "%08.2f" of -1.5 gives
        // "-0001.50".
        append_padded(out, d, fixed_text(va_arg(args, double), d.precision < 0 ? 6 : d.precision), true);
        break;
      default:
        // Not a directive of ours: written as it stands.
        if (*p == 0) --p;
        out.append(start, p + 1);
        break;
    }
  }
  return out;
}

namespace {

// Whether every character of the text is one byte as it stands.
bool is_plain(std::u16string_view text) {
  char16_t other = 0;
  for (const char16_t unit : text) other |= static_cast<char16_t>((unit > 0xFF) | (unit == u'\n'));
  return other == 0;
}

// Standard output as a text stream in the "C" locale.
void put_formatted(std::u16string_view text) {
  if (text.size() <= 256 && is_plain(text)) {
    char plain[256];
    for (std::size_t i = 0; i < text.size(); ++i) plain[i] = static_cast<char>(text[i]);
    put_console_bytes(std::string_view(plain, text.size()));
    return;
  }
  char bytes[512];
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (n + 2 > sizeof bytes) {
      put_console_bytes(std::string_view(bytes, n));
      n = 0;
    }
    const char16_t unit = text[i];
    if (unit == u'\n') {
      bytes[n++] = '\r';
      bytes[n++] = '\n';
    } else if (unit <= 0xFF) {
      bytes[n++] = static_cast<char>(unit);
    } else {
      // One "?" per character: a surrogate pair is one character.
      bytes[n++] = '?';
      if (is_surrogate_pair(text, i)) ++i;
    }
  }
  put_console_bytes(std::string_view(bytes, n));
}

}  // namespace

int wprintf(const char16_t* format, ...) {
  std::va_list args;
  va_start(args, format);
  const std::u16string text = format_text(format, args);
  va_end(args);
  put_formatted(text);
  return static_cast<int>(text.size());
}

std::size_t fwrite(const char* bytes, std::size_t length) {
  put_console_bytes(std::string_view(bytes, length));
  return length;
}

std::size_t fwrite_again(const char* bytes, std::size_t length, std::uint64_t times) {
  put_console_bytes_again(std::string_view(bytes, length), times);
  return length;
}

int swprintf(char16_t* buffer, std::size_t count, const char16_t* format, ...) {
  std::va_list args;
  va_start(args, format);
  const std::u16string text = format_text(format, args);
  va_end(args);
  if (count == 0) return -1;
  const std::size_t stored = text.size() < count ? text.size() : count - 1;
  text.copy(buffer, stored);
  buffer[stored] = 0;
  return text.size() < count ? static_cast<int>(text.size()) : -1;
}

}  // namespace platform
