// The first bytes of files, read ahead of the comparisons by the run's
// threads: each file by its one name below its directory's descriptor, so
// that the kernel looks up one name, not the whole path.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/posix_layer.h"

namespace platform {

open_directory::~open_directory() {
  if (fd >= 0) close(fd);
}

std::shared_ptr<open_directory> open_directory_of_files(const std::u16string& path) {
  const int fd = open_path(path, O_PATH | O_DIRECTORY, 0);
  if (fd < 0) return nullptr;
  return std::make_shared<open_directory>(fd, false, 0);
}

// Opened as the comparisons open a file, and only a regular file is read: a
// FIFO or a device put in its place is closed unread.
bool read_file_start(const open_directory& directory, std::u16string_view, std::u16string_view name,
                     unsigned char* buffer, std::uint32_t length, file_start& start) {
  const int fd = open_below(directory.fd, bytes_from_name(name), O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st;
  bool red = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (red) {
    start.information = information_of(st);
    ssize_t n;
    do {
      n = read(fd, buffer, length);
    } while (n < 0 && errno == EINTR);
    red = n >= 0;
    start.red = red ? static_cast<std::uint32_t>(n) : 0;
  }
  close(fd);
  return red;
}

}  // namespace platform
