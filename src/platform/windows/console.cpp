#include "platform/windows/windows_layer.h"

namespace platform {

namespace {

bool is_console(::HANDLE handle) {
  ::DWORD mode = 0;
  return ::GetConsoleMode(handle, &mode) != 0;
}

}  // namespace

HANDLE GetStdHandle(DWORD which) { return ::GetStdHandle(which); }

// The text joins the shared buffer: a console gets it as it is, redirected
// output its UTF-8 bytes, the same bytes as on Linux. Either way the error
// code of the caller's previous operation survives: the log writer reads it
// after the echo.
BOOL WriteConsoleW(HANDLE, const char16_t* text, DWORD length, DWORD* written, void*) {
  const ::DWORD error = ::GetLastError();
  put_console_text(std::u16string_view(text, length));
  if (written != nullptr) *written = length;
  ::SetLastError(error);
  return TRUE;
}

void write_console(const console_text& text) {
  const ::DWORD error = ::GetLastError();
  put_console_text(text);
  ::SetLastError(error);
}

void write_console(const console_run& run, std::size_t from) {
  const ::DWORD error = ::GetLastError();
  put_console_run(run, from);
  ::SetLastError(error);
}

bool standard_output_is_console() { return is_console(::GetStdHandle(STD_OUTPUT_HANDLE)); }

std::size_t standard_output_screen_width() {
  ::CONSOLE_SCREEN_BUFFER_INFO info;
  if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_OUTPUT_HANDLE), &info) == 0 || info.dwSize.X <= 0) return 0;
  return static_cast<std::size_t>(info.dwSize.X);
}

bool standard_output_is_device() {
  const ::HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  return ::GetFileType(out) == FILE_TYPE_CHAR && !is_console(out);
}

// One call for all that waited; a console takes at most this many
// characters at once, so a larger text goes in pieces.
void write_console_text(const char16_t* text, std::size_t length) {
  const ::DWORD error = ::GetLastError();
  const ::HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  while (length > 0) {
    const ::DWORD piece = static_cast<::DWORD>(length < 32768 ? length : 32768);
    ::DWORD count = 0;
    if (::WriteConsoleW(out, system_text(text), piece, &count, nullptr) == 0 || count == 0) break;
    text += count;
    length -= count;
  }
  ::SetLastError(error);
}

void write_standard_output(const char* data, std::size_t size) {
  const ::DWORD error = ::GetLastError();
  const ::HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  while (size > 0) {
    ::DWORD count = 0;
    if (::WriteFile(out, data, static_cast<::DWORD>(size), &count, nullptr) == 0 || count == 0) break;
    data += count;
    size -= count;
  }
  ::SetLastError(error);
}

void write_standard_output(const std::string_view* parts, std::size_t count) {
  for (std::size_t at = 0; at < count; ++at) write_standard_output(parts[at].data(), parts[at].size());
}

}  // namespace platform
