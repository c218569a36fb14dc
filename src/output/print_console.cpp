#include "output/print_console.h"

#include <cstdint>
#include <cstring>

#include "platform/platform.h"

namespace {

// Four units at a time while none of them is zero: paths are long.
std::size_t length_before_nul(std::u16string_view text) {
  constexpr std::uint64_t ones = 0x0001000100010001ULL;
  constexpr std::uint64_t highs = 0x8000800080008000ULL;
  std::size_t n = 0;
  for (std::uint64_t units; n + 4 <= text.size(); n += 4) {
    std::memcpy(&units, text.data() + n, sizeof units);
    if (((units - ones) & ~units & highs) != 0) break;
  }
  while (n < text.size() && text[n] != 0) ++n;
  return n;
}

}  // namespace

void print_console(std::u16string_view text) {
  const platform::HANDLE hdl = platform::GetStdHandle(platform::STD_OUTPUT_HANDLE);
  // A text ends at its first NUL, as a C string would.
  const std::size_t n = length_before_nul(text);
  platform::DWORD wr = 0;
  platform::WriteConsoleW(hdl, text.data(), static_cast<platform::DWORD>(n), &wr, nullptr);
}

void print_console(const platform::console_text& text) { platform::write_console(text); }

void print_console(const platform::console_run& run, std::size_t from) { platform::write_console(run, from); }
