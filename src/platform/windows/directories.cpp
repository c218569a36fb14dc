#include <cstring>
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
bool is_listed(const ::WIN32_FIND_DATAW& found) {
  if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return false;
  if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return true;
  return (found.dwFileAttributes & (FILE_ATTRIBUTE_OFFLINE | RECALL_ON_OPEN | RECALL_ON_DATA_ACCESS)) == 0;
}

void fill(WIN32_FIND_DATAW* data, const ::WIN32_FIND_DATAW& found) {
  data->dwFileAttributes = found.dwFileAttributes;
  data->nFileSizeHigh = found.nFileSizeHigh;
  data->nFileSizeLow = found.nFileSizeLow;
  static_assert(sizeof data->cFileName == sizeof found.cFileName);
  std::memcpy(data->cFileName, found.cFileName, sizeof data->cFileName);
}

// The next entry that is listed, from the one the search holds on.
bool next_listed(::HANDLE search, ::WIN32_FIND_DATAW& found, bool have_one) {
  for (;;) {
    if (have_one && is_listed(found)) return true;
    if (::FindNextFileW(search, &found) == 0) return false;
    have_one = true;
  }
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

bool is_reparse_point(::HANDLE directory) {
  ::BY_HANDLE_FILE_INFORMATION info;
  return ::GetFileInformationByHandle(directory, &info) == 0 ||
         (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Whether the working directory, now entered, is a link, junction or mount
// point after all: put in place after the check before entering.
bool entered_a_reparse_point() {
  const ::HANDLE here =
      ::CreateFileW(L".", FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (here == INVALID_HANDLE_VALUE) return true;
  const bool reparse = is_reparse_point(here);
  ::CloseHandle(here);
  return reparse;
}

}  // namespace

// A directory that is a reparse point (link, junction, mount point) is not
// entered: checked before, and again once entered. A drive's root and the
// start directory are what they are.
BOOL SetCurrentDirectoryW(const char16_t* path) {
  const waiting_on_files wait;
  hooks::before(hook_point::enter_directory);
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
  if (named.size() >= 3 && named[1] == u':' && reading_ahead()) directory_to_be_listed(std::u16string(named));
  return TRUE;
}

// Listed as the walk lists it, which brings the directory's entries into the
// system's cache; nothing in it is opened.
std::size_t list_ahead(const std::u16string& directory, std::vector<std::u16string>& names) {
  ::WIN32_FIND_DATAW found;
  const std::u16string pattern = directory + u"*";
  const ::HANDLE search = ::FindFirstFileExW(system_text(pattern.c_str()), FindExInfoBasic, &found,
                                             FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) return 0;
  std::size_t entries = 0;
  for (bool have = true; have; have = ::FindNextFileW(search, &found) != 0) {
    ++entries;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && is_listed(found) && found.cFileName[0] != L'.')
      names.emplace_back(reinterpret_cast<const char16_t*>(found.cFileName));
  }
  ::FindClose(search);
  return entries;
}

HANDLE FindFirstFileW(const char16_t* pattern, WIN32_FIND_DATAW* data) {
  const waiting_on_files wait;
  ::WIN32_FIND_DATAW found;
  const ::HANDLE search = ::FindFirstFileW(system_text(pattern), &found);
  if (search == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
  if (!next_listed(search, found, true)) {
    ::FindClose(search);
    ::SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  fill(data, found);
  return search;
}

BOOL FindNextFileW(HANDLE search, WIN32_FIND_DATAW* data) {
  const waiting_on_files wait;
  ::WIN32_FIND_DATAW found;
  if (!next_listed(search, found, false)) return FALSE;
  fill(data, found);
  return TRUE;
}

BOOL FindClose(HANDLE search) { return ::FindClose(search); }

}  // namespace platform
