// A run stopped by Ctrl-C, Ctrl-Break or the console's close leaves whole
// records: the handler runs on a thread of its own, so the program's thread
// is suspended first; an append to the log that is in progress is then cut
// back to where it began, and the process exits as a console program does
// on Ctrl-C.
#include <atomic>
#include <string>

#include "platform/windows/windows_layer.h"

namespace platform {

namespace {

constexpr ::UINT STOPPED_BY_CONSOLE = 0xC000013A;

// A handler takes no argument: the log writer passes the append in progress
// through cut_on_stop, and this is where the handler finds it, with the
// thread to suspend.
std::atomic<::HANDLE> cut_handle{nullptr};
std::atomic<std::uint64_t> cut_length{0};
::HANDLE program_thread = nullptr;

::BOOL WINAPI on_stop(::DWORD) {
  if (program_thread != nullptr) ::SuspendThread(program_thread);
  if (const ::HANDLE file = cut_handle.load()) {
    ::LARGE_INTEGER at;
    at.QuadPart = static_cast<::LONGLONG>(cut_length.load());
    if (::SetFilePointerEx(file, at, nullptr, FILE_BEGIN) != 0) ::SetEndOfFile(file);
  }
  ::ExitProcess(STOPPED_BY_CONSOLE);
}

// In place before the first text of the run.
const bool stops_handled = [] {
  ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &program_thread, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
  ::SetConsoleCtrlHandler(on_stop, TRUE);
  return true;
}();

}  // namespace

// A console's stop comes on a thread of its own, which the system starts:
// none of the program's own threads ever takes one.
stops_held_off::stops_held_off() = default;
stops_held_off::~stops_held_off() = default;

void cut_on_stop(HANDLE file, std::uint64_t length) {
  cut_handle.store(nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  cut_length.store(length);
  cut_handle.store(static_cast<::HANDLE>(file));
}

// Held by a mutex named after the directory, which stays as long as the
// process: another run's finds it there.
bool hold_log_directory() {
  const ::DWORD length = ::GetCurrentDirectoryW(0, nullptr);
  if (length == 0) return true;
  std::wstring name(length, L'\0');
  name.resize(::GetCurrentDirectoryW(length, name.data()));
  ::CharUpperBuffW(name.data(), static_cast<::DWORD>(name.size()));
  for (wchar_t& c : name) {
    if (c == L'\\') c = L'/';
  }
  const ::HANDLE held = ::CreateMutexW(nullptr, FALSE, (L"Local\\kelvane log in " + name).c_str());
  return held == nullptr || ::GetLastError() != ERROR_ALREADY_EXISTS;
}

}  // namespace platform
