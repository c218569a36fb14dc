// The one place where the system's errors become Windows error codes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/posix/posix_layer.h"

namespace platform {

namespace {

DWORD windows_error(int error) {
  switch (error) {
    case 0:
      return 0;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case EMFILE:
    case ENFILE:
      return 4;  // ERROR_TOO_MANY_OPEN_FILES
    case ENODATA:
      return 18;  // ERROR_NO_MORE_FILES
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EROFS:
      return 19;  // ERROR_WRITE_PROTECT
    case ENXIO:
    case ENODEV:
      return 21;  // ERROR_NOT_READY
    case EWOULDBLOCK:
      return ERROR_SHARING_VIOLATION;
    case EEXIST:
      return 80;  // ERROR_FILE_EXISTS
    case EINVAL:
      return 87;  // ERROR_INVALID_PARAMETER
    case ERANGE:
      return ERROR_INSUFFICIENT_BUFFER;
    case ENOSPC:
      return ERROR_DISK_FULL;
    case EBUSY:
      return 170;  // ERROR_BUSY
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case EDQUOT:
      return 1295;  // ERROR_DISK_QUOTA_EXCEEDED
    case EIO:
      return 1117;  // ERROR_IO_DEVICE
    case ELOOP:
      return 1921;  // ERROR_CANT_RESOLVE_FILENAME
    default:
      return 31;  // ERROR_GEN_FAILURE
  }
}

// The last failure, as the system gave it: translated when it is read, so
// that a second look at the file system is taken only for a code that is
// actually read.
struct last_failure {
  // A Windows code as it is, when error is none.
  DWORD code = 0;
  std::optional<int> error;
  // For a missing file, where to look for the directory above it: a path of
  // the program's own, or of the system.
  std::u16string program_path;
  std::string system_path;
};

thread_local last_failure last;

// Whether the directory that should hold the missing file is missing too.
bool directory_above_missing(const last_failure& failure) {
  if (!failure.program_path.empty()) {
    std::u16string_view named = failure.program_path;
    while (named.size() > 1 && (named.back() == u'\\' || named.back() == u'/')) named.remove_suffix(1);
    const std::size_t cut = named.find_last_of(u"\\/");
    if (cut == std::u16string_view::npos || cut == 0) return false;
    const int parent = open_path(named.substr(0, cut + 1), O_PATH | O_DIRECTORY, 0);
    if (parent >= 0) close(parent);
    return parent < 0;
  }
  std::string_view named = failure.system_path;
  while (named.size() > 1 && named.back() == '/') named.remove_suffix(1);
  const std::size_t cut = named.rfind('/');
  const std::string parent = cut == std::string_view::npos ? "." : cut == 0 ? "/" : std::string(named.substr(0, cut));
  struct stat st;
  return stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
}

}  // namespace

void set_last_error(DWORD code) { last = last_failure{code, std::nullopt, {}, {}}; }

void set_last_error_from_errno(int error) { last = last_failure{0, error, {}, {}}; }

void set_last_error_for_path(int error, std::string_view path) {
  last = last_failure{0, error, {}, error == ENOENT ? std::string(path) : std::string()};
}

void set_last_error_for_path(int error, std::u16string_view path) {
  last = last_failure{0, error, error == ENOENT ? std::u16string(path) : std::u16string(), {}};
}

DWORD GetLastError() {
  if (!last.error) return last.code;
  // The look above may fail and set an error of its own.
  const last_failure failure = std::move(last);
  DWORD code = windows_error(*failure.error);
  // Windows tells a missing file (2) from a missing directory above it (3).
  if (*failure.error == ENOENT && directory_above_missing(failure)) code = ERROR_PATH_NOT_FOUND;
  set_last_error(code);
  return code;
}

}  // namespace platform
