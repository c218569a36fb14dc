#include "output/write_log.h"

#include <cstring>
#include <vector>

#include "output/print_console.h"
#include "platform/platform.h"

namespace {

// A text that did not reach the disk whole is taken back: the log holds
// whole texts only, and the message names the one that is missing. The
// error code is taken first, before anything else can change it.
void take_back(platform::HANDLE f_h, platform::LONG end_low, platform::LONG end_high, const std::u16string& log_path) {
  const platform::DWORD code = platform::GetLastError();
  platform::SetFilePointer(f_h, end_low, &end_high, platform::FILE_BEGIN);
  platform::SetEndOfFile(f_h);
  platform::CloseHandle(f_h);
  platform::wprintf(u"unable to write file [%s], GetLastError: %08X\n", log_path.c_str(), code);
}

}  // namespace

void write_log(std::u16string log_path, std::u16string text) {
  // A start directory that cannot be named has no log; the run said so once.
  if (log_path.empty()) {
    print_console(text);
    return;
  }
  const platform::HANDLE f_h = platform::CreateFileW(log_path.c_str(), platform::GENERIC_WRITE, 0, nullptr,
                                                     platform::OPEN_ALWAYS, platform::FILE_ATTRIBUTE_NORMAL, nullptr);
  print_console(text);
  if (f_h == platform::INVALID_HANDLE_VALUE) {
    platform::wprintf(u"unable to create file [%s], GetLastError: %08X\n", log_path.c_str(), platform::GetLastError());
    return;
  }
  platform::LONG end_high = 0;
  const platform::LONG end_low =
      static_cast<platform::LONG>(platform::SetFilePointer(f_h, 0, &end_high, platform::FILE_END));

  // As large as the text needs: a path of any length is logged whole.
  const int needed =
      platform::WideCharToMultiByte(platform::CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::vector<char> out_UTF8(needed > 0 ? static_cast<std::size_t>(needed) : 1, '\0');
  if (platform::WideCharToMultiByte(platform::CP_UTF8, 0, text.c_str(), -1, out_UTF8.data(),
                                    static_cast<int>(out_UTF8.size()), nullptr, nullptr) == 0) {
    take_back(f_h, end_low, end_high, log_path);
    return;
  }
  const platform::DWORD count = static_cast<platform::DWORD>(std::strlen(out_UTF8.data()));
  platform::DWORD wr = 0;
  if (platform::WriteFile(f_h, out_UTF8.data(), count, &wr, nullptr) == platform::FALSE || wr != count) {
    take_back(f_h, end_low, end_high, log_path);
    return;
  }
  platform::CloseHandle(f_h);
}
