#include "output/print_console.h"

#include <algorithm>

#include "platform/platform.h"

void print_console(std::u16string_view text) {
  const platform::HANDLE hdl = platform::GetStdHandle(platform::STD_OUTPUT_HANDLE);
  // A text ends at its first NUL, as a C string would.
  const std::size_t n = std::min(text.find(u'\0'), text.size());
  platform::DWORD wr = 0;
  platform::WriteConsoleW(hdl, text.data(), static_cast<platform::DWORD>(n), &wr, nullptr);
}
