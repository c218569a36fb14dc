// The first bytes of files, read ahead of the comparisons by the run's
// threads. Each file is opened by its path, shared with every other program
// for reading, writing and removal, so that it keeps no one out, and never
// through a reparse point.
#include "platform/windows/windows_layer.h"

namespace platform {

std::shared_ptr<open_directory> open_directory_of_files(const std::u16string& path) {
  auto directory = std::make_shared<open_directory>();
  directory->path = path;
  return directory;
}

bool read_file_start(const open_directory&, std::u16string_view directory_path, std::u16string_view name,
                     unsigned char* buffer, std::uint32_t length, file_start& start) {
  std::u16string path;
  path.reserve(directory_path.size() + name.size());
  path.append(directory_path).append(name);
  const ::HANDLE file =
      ::CreateFileW(system_text(path.c_str()), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  ::DWORD red = 0;
  const bool regular =
      GetFileInformationByHandle(file, &start.information) != FALSE &&
      (start.information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
      ::GetFileType(file) == FILE_TYPE_DISK;
  const bool read = regular && ::ReadFile(file, buffer, length, &red, nullptr) != 0;
  ::CloseHandle(file);
  if (!read) return false;
  start.red = red;
  return true;
}

}  // namespace platform
