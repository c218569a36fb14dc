/*
 * Wraps the system's file calls for the layer. Opens, reads and writes run while a
 * waiting_on_files object is alive, and hooks may fail a read or write with a chosen error. The
 * other calls pass through, and read_first_bytes_ahead opens a file for its attributes to bring
 * its record into the system's cache.
 */
#include <chrono>
#include <string>

#include "platform/windows/windows_layer.h"

namespace platform {

// An open from the caches takes tens of microseconds, a listed entry less.
const std::chrono::microseconds LONGEST_WAIT_FROM_MEMORY(200);
const std::chrono::microseconds LONGEST_ITEM_FROM_MEMORY(10);

HANDLE CreateFileW(const char16_t* path, DWORD access, DWORD share_mode, void*, DWORD disposition, DWORD flags,
                   HANDLE template_file) {
  const waiting_on_files wait(wait_kind::open);
  // The hook is reached only by opens that ask for reading.
  if ((access & GENERIC_READ) != 0) hooks::before(hook_point::read_open);
  return ::CreateFileW(system_text(path), access, share_mode, nullptr, disposition, flags, template_file);
}

// Opened for its attributes only, which no sharing refuses and which keeps
// no open of the run's out, even one without sharing: the file's record is
// read into the system's cache, its data is not, so whether the device had
// to be asked is told by the time it took alone.
first_bytes read_first_bytes_ahead(const std::u16string& path) {
  const ::HANDLE file = ::CreateFileW(system_text(path.c_str()), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return first_bytes::untold;
  ::BY_HANDLE_FILE_INFORMATION info;
  ::GetFileInformationByHandle(file, &info);
  ::CloseHandle(file);
  // Both paths say untold, so files_ahead::read_one judges such a read by its time alone.
  return first_bytes::untold;
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD to_read, DWORD* read, void*) {
  const waiting_on_files wait(wait_kind::read);
  hooks::before(hook_point::read_file);
  // A failure from the hook reports nothing read and leaves the hook's error as the last error.
  if (DWORD error = 0; hooks::fails(hook_point::read_file, error)) {
    *read = 0;
    ::SetLastError(error);
    return FALSE;
  }
  ::DWORD count = 0;
  const BOOL ok = ::ReadFile(file, buffer, to_read, &count, nullptr);
  *read = count;
  return ok;
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD to_write, DWORD* written, void*) {
  // A failure from the hook still writes the first half, rounded down, so the caller sees a
  // partial write together with the hook's error.
  if (DWORD error = 0; hooks::fails(hook_point::write_file, error)) {
    ::DWORD part = 0;
    ::WriteFile(file, buffer, to_write / 2, &part, nullptr);
    *written = part;
    ::SetLastError(error);
    return FALSE;
  }
  ::DWORD count = 0;
  const BOOL ok = ::WriteFile(file, buffer, to_write, &count, nullptr);
  *written = count;
  return ok;
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distance_high, DWORD method) {
  ::LONG high = distance_high != nullptr ? *distance_high : 0;
  // The high part goes through a local of the system's type and is copied back; with no high part
  // the system takes distance as a signed 32-bit offset.
  const DWORD position = ::SetFilePointer(file, distance, distance_high != nullptr ? &high : nullptr, method);
  if (distance_high != nullptr) *distance_high = high;
  return position;
}

BOOL CloseHandle(HANDLE handle) { return ::CloseHandle(handle); }

BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* information) {
  ::BY_HANDLE_FILE_INFORMATION found;
  if (::GetFileInformationByHandle(file, &found) == 0) return FALSE;
  // The system's structure is copied field by field into the layer's own; on failure the caller's
  // structure is left untouched.
  const auto time = [](const ::FILETIME& t) { return FILETIME{t.dwLowDateTime, t.dwHighDateTime}; };
  *information = BY_HANDLE_FILE_INFORMATION{
      found.dwFileAttributes,     time(found.ftCreationTime), time(found.ftLastAccessTime), time(found.ftLastWriteTime),
      found.dwVolumeSerialNumber, found.nFileSizeHigh,        found.nFileSizeLow,           found.nNumberOfLinks,
      found.nFileIndexHigh,       found.nFileIndexLow};
  return TRUE;
}

BOOL LockFile(HANDLE file, DWORD offset_low, DWORD offset_high, DWORD length_low, DWORD length_high) {
  return ::LockFile(file, offset_low, offset_high, length_low, length_high);
}

BOOL UnlockFile(HANDLE file, DWORD offset_low, DWORD offset_high, DWORD length_low, DWORD length_high) {
  return ::UnlockFile(file, offset_low, offset_high, length_low, length_high);
}

BOOL SetEndOfFile(HANDLE file) { return ::SetEndOfFile(file); }

// Gives 0 on success and -1 otherwise, as C's remove does; the name is passed to the ANSI call.
int remove(const char* name) { return ::DeleteFileA(name) != 0 ? 0 : -1; }

}  // namespace platform
