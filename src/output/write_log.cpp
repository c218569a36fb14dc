#include "output/write_log.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "output/print_console.h"
#include "platform/platform.h"

namespace {

platform::HANDLE open_log(const std::u16string& log_path) {
  return platform::CreateFileW(log_path.c_str(), platform::GENERIC_WRITE, 0, nullptr, platform::OPEN_ALWAYS,
                               platform::FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The UTF-8 form of a text, up to its first NUL, appended to out. False when
// it cannot be had.
bool append_utf8(std::vector<char>& out, std::u16string_view text) {
  const std::u16string terminated(text);
  // As large as the text needs: a path of any length is logged whole.
  const int needed =
      platform::WideCharToMultiByte(platform::CP_UTF8, 0, terminated.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::vector<char> utf8(needed > 0 ? static_cast<std::size_t>(needed) : 1, '\0');
  if (platform::WideCharToMultiByte(platform::CP_UTF8, 0, terminated.c_str(), -1, utf8.data(),
                                    static_cast<int>(utf8.size()), nullptr, nullptr) == 0) {
    return false;
  }
  out.insert(out.end(), utf8.data(), utf8.data() + std::strlen(utf8.data()));
  return true;
}

struct log_end {
  platform::LONG low;
  platform::LONG high;
};

// Where the log ends, which is where the append begins: a stop while it is
// in progress cuts the log back to there, so that it holds whole texts only.
log_end end_of(platform::HANDLE f_h) {
  log_end end{0, 0};
  end.low = static_cast<platform::LONG>(platform::SetFilePointer(f_h, 0, &end.high, platform::FILE_END));
  platform::cut_on_stop(
      f_h, (std::uint64_t{static_cast<std::uint32_t>(end.high)} << 32) | static_cast<std::uint32_t>(end.low));
  return end;
}

// The log, open for one append, and closed however the append ends: memory
// that runs out in the middle of it ends the run, which leaves nothing open.
class open_log_file {
 public:
  explicit open_log_file(const std::u16string& log_path) : f_h_(open_log(log_path)) {}
  ~open_log_file() {
    if (f_h_ == platform::INVALID_HANDLE_VALUE) return;
    platform::cut_on_stop(platform::INVALID_HANDLE_VALUE, 0);
    platform::CloseHandle(f_h_);
  }
  open_log_file(const open_log_file&) = delete;
  open_log_file& operator=(const open_log_file&) = delete;

  platform::HANDLE handle() const { return f_h_; }

 private:
  platform::HANDLE f_h_;
};

// Appends the texts' UTF-8 at the log's end. What does not reach the disk
// whole is taken back, so that the log holds whole texts only, and code is
// the error, taken before anything else can change it.
bool append(platform::HANDLE f_h, std::initializer_list<std::u16string_view> texts, platform::DWORD& code) {
  const log_end end = end_of(f_h);
  std::vector<char> bytes;
  bool converted = true;
  for (const std::u16string_view text : texts) converted = converted && append_utf8(bytes, text);
  const platform::DWORD count = static_cast<platform::DWORD>(bytes.size());
  platform::DWORD wr = 0;
  if (converted && platform::WriteFile(f_h, bytes.data(), count, &wr, nullptr) != platform::FALSE && wr == count) {
    return true;
  }
  code = platform::GetLastError();
  platform::LONG high = end.high;
  platform::SetFilePointer(f_h, end.low, &high, platform::FILE_BEGIN);
  platform::SetEndOfFile(f_h);
  return false;
}

// The texts in one append. False, with nothing of them in the log and
// nothing said, when any part of it fails.
bool append_together(const std::u16string& log_path, std::initializer_list<std::u16string_view> texts) {
  const open_log_file log(log_path);
  platform::DWORD ignored = 0;
  return log.handle() != platform::INVALID_HANDLE_VALUE && append(log.handle(), texts, ignored);
}

}  // namespace

void write_log(std::u16string log_path, std::u16string text) {
  // A start directory that cannot be named has no log; the run said so once.
  if (log_path.empty()) {
    print_console(text);
    return;
  }
  platform::DWORD code = 0;
  bool appended = false;
  {
    const open_log_file log(log_path);
    print_console(text);
    if (log.handle() == platform::INVALID_HANDLE_VALUE) {
      platform::wprintf(u"unable to create file [%s], GetLastError: %08X\n", log_path.c_str(),
                        platform::GetLastError());
      return;
    }
    appended = append(log.handle(), {text}, code);
  }
  if (!appended) platform::wprintf(u"unable to write file [%s], GetLastError: %08X\n", log_path.c_str(), code);
}

void write_log(const std::u16string& log_path, std::initializer_list<std::u16string_view> texts) {
  if (!log_path.empty() && append_together(log_path, texts)) {
    for (const std::u16string_view text : texts) print_console(text);
    return;
  }
  // Text by text, as if they had come one at a time: each failure is named
  // where it happens, and what can be written is.
  for (const std::u16string_view text : texts) write_log(log_path, std::u16string(text));
}
