#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/layer.h"
#include "platform/posix/posix_layer.h"

namespace platform {

namespace {

struct open_file {
  int fd;
  bool held;
  // What the open found: who the file is, and its state for the first
  // question asked before the file is read or written (the comparisons ask
  // at once, and a second fstat would tell the same).
  bool opened_state_unasked;
  struct stat opened_state;
};

std::pair<dev_t, ino_t> identity_of(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// Handles closed, kept for the next opens: a comparison opens and closes
// dozens of files at a time, more than the allocator keeps at hand.
struct spare_list {
  std::vector<open_file*> handles;
  ~spare_list() {
    for (open_file* handle : handles) delete handle;
  }
};

std::vector<open_file*>& spare_handles() {
  static spare_list spare;
  return spare.handles;
}

constexpr std::size_t SPARE_HANDLES = 64;

// The spare list never grows past the room it has: a handle is closed
// where nothing may throw.
open_file* new_handle(const open_file& file) {
  std::vector<open_file*>& spare = spare_handles();
  if (spare.capacity() < SPARE_HANDLES) spare.reserve(SPARE_HANDLES);
  if (spare.empty()) return new open_file(file);
  open_file* handle = spare.back();
  spare.pop_back();
  *handle = file;
  return handle;
}

void delete_handle(open_file* handle) {
  std::vector<open_file*>& spare = spare_handles();
  if (spare.size() < spare.capacity()) {
    spare.push_back(handle);
  } else {
    delete handle;
  }
}

// Files held without sharing by this process: a comparison's two and those
// read alongside. Share mode 0 keeps every other open of the same file out,
// also through another hard link. Other processes are kept out by a flock,
// which a file opened for writing takes at once, and one opened for reading
// when LockFile asks for it: a lock on every read open would cost a system
// call for each, where another process's lock is rare.
std::vector<std::pair<dev_t, ino_t>>& held_files() {
  static std::vector<std::pair<dev_t, ino_t>> held;
  return held;
}

bool is_held(const std::pair<dev_t, ino_t>& identity) {
  return std::find(held_files().begin(), held_files().end(), identity) != held_files().end();
}

// Whether another process holds the file locked; if not, it is now locked
// by this open. A lock can outlive its close by a moment, when another
// process held a reference to the open file (reading /proc, say): only a
// lock that stays is another's.
bool locked_elsewhere(int fd) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) return false;
    usleep(100);
  }
  return true;
}

// Windows deletes no file that is open without sharing: neither may we.
bool delete_unless_held(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd >= 0) {
    struct stat st;
    const bool held = fstat(fd, &st) == 0 && (is_held(identity_of(st)) || locked_elsewhere(fd));
    close(fd);
    if (held) {
      set_last_error_from_errno(EWOULDBLOCK);
      return false;
    }
  }
  if (unlink(path) != 0) {
    set_last_error_for_path(errno, path);
    return false;
  }
  return true;
}

}  // namespace

// An open, or a listing's statx of an entry, from the caches takes a few
// microseconds; from a device, the tens or thousands of one request.
const std::chrono::microseconds LONGEST_WAIT_FROM_MEMORY(30);
const std::chrono::microseconds LONGEST_ITEM_FROM_MEMORY(3);

namespace {

// The first segment a comparison reads and the one after it.
constexpr off_t READ_AHEAD_BYTES = 4096 + 65536;

HANDLE fail(int fd, int error) {
  if (fd >= 0) close(fd);
  set_last_error_from_errno(error);
  return INVALID_HANDLE_VALUE;
}

// An open that reads and writes nothing, only asks who the file is: no
// sharing stands in its way.
HANDLE open_for_no_access(std::u16string_view path) {
  const int fd = open_path(path, O_PATH, 0);
  return fd < 0 ? INVALID_HANDLE_VALUE : new_handle(open_file{fd, false, false, {}});
}

}  // namespace

// Only a regular file is opened, and never through a symbolic link: a FIFO
// or device put in a file's place must not hang or feed the run. The log,
// the one file written, must have no other name either: a hard link planted
// in its place would carry the records elsewhere.
HANDLE CreateFileW(const char16_t* path, DWORD access, DWORD share_mode, void*, DWORD disposition, DWORD, HANDLE) {
  const waiting_on_files wait(wait_kind::open);
  if ((access & GENERIC_READ) != 0) hooks::before(hook_point::read_open);
  if (access == 0) return open_for_no_access(path);
  int flags = O_NONBLOCK | O_NOCTTY;
  flags |= (access & GENERIC_WRITE) != 0 ? ((access & GENERIC_READ) != 0 ? O_RDWR : O_WRONLY) : O_RDONLY;
  if (disposition == OPEN_ALWAYS) flags |= O_CREAT;
  // O_NONBLOCK stays: it changes nothing for a regular file.
  int fd = open_path(path, flags, 0666);
  if (fd < 0 && (errno == EMFILE || errno == ENFILE) && let_go_of_held_directories()) fd = open_path(path, flags, 0666);
  if (fd < 0) return INVALID_HANDLE_VALUE;
  struct stat st;
  if (fstat(fd, &st) != 0) return fail(fd, EACCES);
  if (!S_ISREG(st.st_mode)) return fail(fd, EACCES);
  if ((access & GENERIC_WRITE) != 0 && st.st_nlink != 1) return fail(fd, EACCES);
  if (share_mode == 0) {
    if (is_held(identity_of(st))) return fail(fd, EWOULDBLOCK);
    if ((access & GENERIC_WRITE) != 0 && locked_elsewhere(fd)) return fail(fd, EWOULDBLOCK);
  }
  // Memory that runs out here leaves nothing open or held behind.
  open_file* handle = nullptr;
  try {
    handle = new_handle(open_file{fd, false, true, st});
    if (share_mode == 0) {
      held_files().push_back(identity_of(st));
      handle->held = true;
    }
  } catch (const std::bad_alloc&) {
    close(fd);
    if (handle != nullptr) delete_handle(handle);
    throw;
  }
  return handle;
}

BOOL ReadFile(HANDLE handle, void* buffer, DWORD to_read, DWORD* read_count, void*) {
  const waiting_on_files wait(wait_kind::read);
  hooks::before(hook_point::read_file);
  open_file* file = static_cast<open_file*>(handle);
  file->opened_state_unasked = false;
  char* out = static_cast<char*>(buffer);
  DWORD done = 0;
  if (DWORD error = 0; hooks::fails(hook_point::read_file, error)) {
    *read_count = 0;
    set_last_error(error);
    return FALSE;
  }
  // A regular file's read comes short only at its end, as ReadFile's does:
  // asking past the end costs no second call.
  while (done < to_read) {
    const ssize_t n = read(file->fd, out + done, to_read - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *read_count = done;
      set_last_error_from_errno(errno);
      return FALSE;
    }
    const bool at_end = static_cast<DWORD>(n) < to_read - done;
    done += static_cast<DWORD>(n);
    if (at_end) break;
  }
  *read_count = done;
  return TRUE;
}

BOOL WriteFile(HANDLE handle, const void* buffer, DWORD to_write, DWORD* written, void*) {
  open_file* file = static_cast<open_file*>(handle);
  file->opened_state_unasked = false;
  const char* in = static_cast<const char*>(buffer);
  DWORD done = 0;
  if (DWORD error = 0; hooks::fails(hook_point::write_file, error)) {
    // A disk that fills up takes part of the bytes.
    done = to_write / 2;
    if (write(file->fd, in, done) != static_cast<ssize_t>(done)) done = 0;
    *written = done;
    set_last_error(error);
    return FALSE;
  }
  while (done < to_write) {
    const ssize_t n = write(file->fd, in + done, to_write - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *written = done;
      set_last_error_from_errno(n < 0 ? errno : ENOSPC);
      return FALSE;
    }
    done += static_cast<DWORD>(n);
  }
  *written = done;
  return TRUE;
}

DWORD SetFilePointer(HANDLE handle, LONG distance, LONG* distance_high, DWORD method) {
  const open_file* file = static_cast<open_file*>(handle);
  off_t offset = distance;
  if (distance_high != nullptr) {
    offset =
        static_cast<off_t>((static_cast<std::uint64_t>(*distance_high) << 32) | static_cast<std::uint32_t>(distance));
  }
  const int whence = method == FILE_END ? SEEK_END : method == FILE_BEGIN ? SEEK_SET : SEEK_CUR;
  const off_t position = lseek(file->fd, offset, whence);
  if (position < 0) {
    set_last_error_from_errno(errno);
    return INVALID_SET_FILE_POINTER;
  }
  if (distance_high != nullptr) *distance_high = static_cast<LONG>(static_cast<std::uint64_t>(position) >> 32);
  return static_cast<DWORD>(position);
}

namespace {

// 100-nanosecond units, as Windows counts file times.
FILETIME file_time(const timespec& time) {
  const std::uint64_t units =
      static_cast<std::uint64_t>(time.tv_sec) * 10000000 + static_cast<std::uint64_t>(time.tv_nsec) / 100;
  return FILETIME{static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)};
}

}  // namespace

// The inode's change time stands for the write time: every write moves it,
// and so does anything else that could make the contents another file's.
BY_HANDLE_FILE_INFORMATION information_of(const struct stat& st) {
  const std::uint64_t device = st.st_dev;
  const std::uint64_t inode = st.st_ino;
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  return BY_HANDLE_FILE_INFORMATION{S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL,
                                    file_time(st.st_ctim),
                                    file_time(st.st_atim),
                                    file_time(st.st_ctim),
                                    static_cast<DWORD>(device ^ (device >> 32)),
                                    static_cast<DWORD>(size >> 32),
                                    static_cast<DWORD>(size),
                                    static_cast<DWORD>(st.st_nlink),
                                    static_cast<DWORD>(inode >> 32),
                                    static_cast<DWORD>(inode)};
}

BOOL GetFileInformationByHandle(HANDLE handle, BY_HANDLE_FILE_INFORMATION* information) {
  open_file* file = static_cast<open_file*>(handle);
  struct stat st = file->opened_state;
  if (!std::exchange(file->opened_state_unasked, false) && fstat(file->fd, &st) != 0) {
    set_last_error_from_errno(errno);
    return FALSE;
  }
  *information = information_of(st);
  return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
  open_file* file = static_cast<open_file*>(handle);
  if (file->held) {
    std::vector<std::pair<dev_t, ino_t>>& held = held_files();
    const auto found = std::find(held.begin(), held.end(), identity_of(file->opened_state));
    if (found != held.end()) held.erase(found);
  }
  const int result = close(file->fd);
  delete_handle(file);
  return result == 0 ? TRUE : FALSE;
}

// Opened by its path for no access first, so that nothing but a regular file
// is ever opened for reading: a device put in its place is not touched. A
// byte that is not in memory tells that the device must be asked, and the
// kernel then reads the first bytes on its own while the thread goes on.
first_bytes read_first_bytes_ahead(const std::u16string& path) {
  const int found = open_path(path, O_PATH, 0);
  if (found < 0) return first_bytes::untold;
  first_bytes asked = hooks::device_slow() ? first_bytes::on_device : first_bytes::in_memory;
  struct stat st;
  if (fstat(found, &st) == 0 && S_ISREG(st.st_mode)) {
    const int fd =
        open(("/proc/self/fd/" + std::to_string(found)).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
      char byte;
      iovec one{&byte, 1};
      if (st.st_size > 0 && preadv2(fd, &one, 1, 0, RWF_NOWAIT) < 0 && errno == EAGAIN) {
        posix_fadvise(fd, 0, READ_AHEAD_BYTES, POSIX_FADV_WILLNEED);
        asked = first_bytes::on_device;
      }
      close(fd);
    }
  }
  close(found);
  return asked;
}

// The whole file, whatever range is asked for: flock locks no less.
BOOL LockFile(HANDLE handle, DWORD, DWORD, DWORD, DWORD) {
  if (!locked_elsewhere(static_cast<open_file*>(handle)->fd)) return TRUE;
  set_last_error_from_errno(EWOULDBLOCK);
  return FALSE;
}

BOOL UnlockFile(HANDLE handle, DWORD, DWORD, DWORD, DWORD) {
  if (flock(static_cast<open_file*>(handle)->fd, LOCK_UN) == 0) return TRUE;
  set_last_error_from_errno(errno);
  return FALSE;
}

BOOL SetEndOfFile(HANDLE handle) {
  open_file* file = static_cast<open_file*>(handle);
  file->opened_state_unasked = false;
  const off_t position = lseek(file->fd, 0, SEEK_CUR);
  if (position < 0 || ftruncate(file->fd, position) != 0) {
    set_last_error_from_errno(errno);
    return FALSE;
  }
  return TRUE;
}

int remove(const char* name) { return delete_unless_held(name) ? 0 : -1; }

int descriptor_of(HANDLE handle) { return static_cast<open_file*>(handle)->fd; }

}  // namespace platform
