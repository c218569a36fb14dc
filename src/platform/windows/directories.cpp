#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/windows/windows_layer.h"

namespace platform {

namespace {

// Newer than this toolchain's headers: files kept in the cloud.
constexpr ::DWORD RECALL_ON_OPEN = 0x00040000;
constexpr ::DWORD RECALL_ON_DATA_ACCESS = 0x00400000;

// Links, junctions and mount points are not entered, and files that reading
// would first download are not listed: the same as links on Linux.
bool is_listed(::DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return false;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return true;
  return (attributes & (FILE_ATTRIBUTE_OFFLINE | RECALL_ON_OPEN | RECALL_ON_DATA_ACCESS)) == 0;
}

// Every entry the pattern finds that is listed. False when the directory
// cannot be listed, with the system's error.
bool list_pattern(const std::u16string& pattern, listed_entries& entries) {
  ::WIN32_FIND_DATAW found;
  const ::HANDLE search = ::FindFirstFileExW(system_text(pattern.c_str()), FindExInfoBasic, &found,
                                             FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) return false;
  do {
    if (!is_listed(found.dwFileAttributes)) continue;
    const std::size_t name_at = entries.names.size();
    entries.names += reinterpret_cast<const char16_t*>(found.cFileName);
    entries.add(name_at, found.dwFileAttributes, (std::uint64_t{found.nFileSizeHigh} << 32) | found.nFileSizeLow);
  } while (::FindNextFileW(search, &found) != 0);
  const ::DWORD error = ::GetLastError();
  ::FindClose(search);
  ::SetLastError(error);
  return true;
}

// The directory the run started in, which is entered again at the end
// whatever it is.
std::u16string& start_directory() {
  static std::u16string path;
  return path;
}

}  // namespace

DWORD GetCurrentDirectoryW(DWORD buffer_length, char16_t* buffer) {
  if (DWORD error = 0; hooks::fails(hook_point::get_current_directory, error)) {
    ::SetLastError(error);
    return 0;
  }
  const DWORD length = ::GetCurrentDirectoryW(buffer_length, system_text(buffer));
  if (buffer != nullptr && length > 0 && length < buffer_length) start_directory() = buffer;
  return length;
}

namespace {

// Who a directory is, from a handle of it.
bool identity_of(::HANDLE directory, directory_identity& identity) {
  ::BY_HANDLE_FILE_INFORMATION info;
  ::FILE_BASIC_INFO basic;
  if (::GetFileInformationByHandle(directory, &info) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
      ::GetFileInformationByHandleEx(directory, FileBasicInfo, &basic, sizeof basic) == 0)
    return false;
  identity.volume = info.dwVolumeSerialNumber;
  identity.index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  identity.changed = static_cast<std::uint64_t>(basic.ChangeTime.QuadPart);
  return true;
}

// A directory opened for its attributes, never through a link, junction or
// mount point.
::HANDLE open_attributes(const char16_t* path) {
  return ::CreateFileW(system_text(path), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// The drive's directory just entered and who it is, for the listing that
// follows the entering in the walk; empty once it is listed, and for a
// directory elsewhere or one whose identity is not known.
struct entered_directory {
  std::u16string path;
  directory_identity identity;
};
entered_directory entered;

// Whether the working directory, now entered, is a link, junction or mount
// point after all: put in place after the check before entering. Who it is
// is kept for its listing.
bool entered_a_reparse_point() {
  const ::HANDLE here = open_attributes(u".");
  if (here == INVALID_HANDLE_VALUE) return true;
  const bool reparse = !identity_of(here, entered.identity);
  ::CloseHandle(here);
  return reparse;
}

BOOL enter_directory(const char16_t* path) {
  hooks::before(hook_point::enter_directory);
  entered.path.clear();
  const std::u16string_view named(path);
  const bool checked = named.size() > 3 && named != start_directory();
  if (checked) {
    const ::DWORD attributes = ::GetFileAttributesW(system_text(path));
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      ::SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
  }
  if (::SetCurrentDirectoryW(system_text(path)) == 0) return FALSE;
  if (checked && entered_a_reparse_point()) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (checked && named[1] == u':') entered.path = named;
  return TRUE;
}

}  // namespace

// A directory that is a reparse point (link, junction, mount point) is not
// entered: checked before, and again once entered. A drive's root and the
// start directory are what they are.
BOOL SetCurrentDirectoryW(const char16_t* path) {
  const waiting_on_files wait(wait_kind::enter);
  return enter_directory(path);
}

namespace {

// Every entry of an open directory, as a search of "*" in it finds them and
// in the same order: the very directory whose identity was checked is
// listed, not whatever its path leads to a moment later.
bool list_handle(::HANDLE directory, listed_entries& entries) {
  alignas(8) static thread_local unsigned char buffer[64 * 1024];
  ::FILE_INFO_BY_HANDLE_CLASS asked = FileIdBothDirectoryRestartInfo;
  while (::GetFileInformationByHandleEx(directory, asked, buffer, sizeof buffer) != 0) {
    asked = FileIdBothDirectoryInfo;
    for (std::size_t at = 0;;) {
      const auto* entry = reinterpret_cast<const ::FILE_ID_BOTH_DIR_INFO*>(buffer + at);
      if (is_listed(entry->FileAttributes)) {
        const std::size_t name_at = entries.names.size();
        entries.names.append(reinterpret_cast<const char16_t*>(entry->FileName), entry->FileNameLength / 2);
        entries.add(name_at, entry->FileAttributes, static_cast<std::uint64_t>(entry->EndOfFile.QuadPart));
      }
      if (entry->NextEntryOffset == 0) break;
      at += entry->NextEntryOffset;
    }
  }
  return ::GetLastError() == ERROR_NO_MORE_FILES;
}

}  // namespace

// Directories are listed by their paths: nothing is held open between a
// listing and those of the directories below it.
bool list_directory_ahead(const std::u16string& path, directory_listing& listing) {
  const ::HANDLE directory =
      ::CreateFileW(system_text(path.c_str()), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (directory == INVALID_HANDLE_VALUE) return false;
  const bool listed = identity_of(directory, listing.identity) && list_handle(directory, listing.entries);
  ::CloseHandle(directory);
  return listed;
}

std::size_t directories_held_at_most() { return 4096; }

namespace {

// The directory just entered, listed ahead of the walk or now.
bool list_entered(listed_search& found) {
  directory_listing listing;
  if (!listing_made_ahead(entered.path, entered.identity, listing) && !list_pattern(u"*", listing.entries))
    return false;
  directory_listed(entered.path, listing);
  found.entries = std::move(listing.entries);
  found.walked = std::move(entered.path);
  entered.path.clear();
  return true;
}

bool list_for_search(const char16_t* pattern, listed_search& found) {
  const bool listed = std::u16string_view(pattern) == u"*" && !entered.path.empty()
                          ? list_entered(found)
                          : list_pattern(pattern, found.entries);
  if (!listed) return false;
  if (!found.entries.entries.empty()) return true;
  ::SetLastError(ERROR_FILE_NOT_FOUND);
  return false;
}

}  // namespace

// The directory is read whole at once, so the search holds no handle.
HANDLE FindFirstFileW(const char16_t* pattern, WIN32_FIND_DATAW* data) {
  return first_listed(pattern, data, list_for_search);
}

BOOL FindNextFileW(HANDLE handle, WIN32_FIND_DATAW* data) {
  if (next_listed(*static_cast<listed_search*>(handle), data)) return TRUE;
  ::SetLastError(ERROR_NO_MORE_FILES);
  return FALSE;
}

BOOL FindClose(HANDLE handle) { return close_listed(handle); }

}  // namespace platform
