// Paths resolved as a run over hostile trees needs them: relative to a
// drive's open root, never through a link, never across a mount, in one
// openat2 call where the kernel has it and one component at a time where it
// has not.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>

#include "platform/layer.h"
#include "platform/posix/posix_layer.h"

namespace platform {

namespace {

constexpr std::uint64_t NO_LINKS = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
constexpr std::uint64_t BELOW_ROOT = NO_LINKS | RESOLVE_BENEATH | RESOLVE_NO_XDEV;

struct start_directory {
  std::u16string path;
  int fd = -1;
};

// Never destroyed: the layer's threads open paths too, and one held up by a
// device may go on after the run has ended.
start_directory& start() {
  static start_directory& remembered = *new start_directory;
  return remembered;
}

bool same_mount(int a, int b) {
  struct statx x, y;
  if (statx(a, "", AT_EMPTY_PATH, STATX_MNT_ID, &x) != 0 || statx(b, "", AT_EMPTY_PATH, STATX_MNT_ID, &y) != 0) {
    return false;
  }
  if ((x.stx_mask & y.stx_mask & STATX_MNT_ID) == 0)
    return x.stx_dev_major == y.stx_dev_major && x.stx_dev_minor == y.stx_dev_minor;
  return x.stx_mnt_id == y.stx_mnt_id;
}

// What openat2 does, one component at a time: every directory on the way is
// opened without following a link, and checked to be on the same mount.
int open_by_components(int base, std::string_view rest, int flags, unsigned mode, std::uint64_t resolve) {
  int dir = -1;
  if (!rest.empty() && rest[0] == '/') {
    dir = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    rest.remove_prefix(1);
  } else if (base == AT_FDCWD) {
    dir = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  } else {
    dir = fcntl(base, F_DUPFD_CLOEXEC, 0);
  }
  if (dir < 0) return -1;
  for (;;) {
    const std::size_t cut = rest.find('/');
    const std::string name(rest.substr(0, cut));
    const bool last = cut == std::string_view::npos;
    if (name == ".." && (resolve & RESOLVE_BENEATH) != 0) {
      close(dir);
      errno = EXDEV;
      return -1;
    }
    const int next =
        last ? openat(dir, name.empty() ? "." : name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode)
             : openat(dir, name.empty() ? "." : name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next >= 0 && (resolve & RESOLVE_NO_XDEV) != 0 && !same_mount(dir, next)) {
      close(next);
      close(dir);
      errno = EXDEV;
      return -1;
    }
    const int error = errno;
    close(dir);
    if (next < 0 || last) {
      errno = error;
      return next;
    }
    dir = next;
    rest.remove_prefix(cut + 1);
  }
}

int open_resolved(int base, const std::string& rest, int flags, unsigned mode, std::uint64_t resolve) {
  // Learned by whichever thread opens first.
  static std::atomic<bool> openat2_missing = false;
  if (!openat2_missing && !hooks::by_components()) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    how.resolve = resolve;
    const long fd = syscall(SYS_openat2, base, rest.empty() ? "." : rest.c_str(), &how, sizeof how);
    if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
    openat2_missing = true;
  }
  return open_by_components(base, rest, flags, mode, resolve);
}

// "X:\a\b" is "a/b" below drive X's root.
std::string below_drive(std::u16string_view path) {
  path.remove_prefix(2);
  while (!path.empty() && (path[0] == u'\\' || path[0] == u'/')) path.remove_prefix(1);
  std::optional<std::string> relative = posix_path(path);
  return relative ? std::move(*relative) : std::string();
}

}  // namespace

void remember_start_directory(const std::u16string& path) {
  start_directory& s = start();
  if (s.fd >= 0) close(s.fd);
  s.path = path;
  s.fd = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
}

int start_directory_if_named(std::u16string_view path) {
  const start_directory& s = start();
  if (s.fd < 0 || path != s.path) return -1;
  // The name must still lead, without a link, to the very same directory.
  const std::optional<std::string> named = posix_path(path);
  const int now =
      named ? open_resolved(AT_FDCWD, named->empty() ? "/" : *named, O_PATH | O_DIRECTORY, 0, NO_LINKS) : -1;
  struct stat a, b;
  const bool same =
      now >= 0 && fstat(now, &a) == 0 && fstat(s.fd, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  if (now >= 0) close(now);
  if (!same) {
    set_last_error_from_errno(ENOTDIR);
    return -1;
  }
  return s.fd;
}

int open_path(std::u16string_view path, int flags, unsigned mode) {
  int fd = -1;
  const start_directory& s = start();
  const std::size_t cut = path.find_last_of(u"\\/");
  const bool in_start =
      s.fd >= 0 && (flags & O_CREAT) != 0 && cut != std::u16string_view::npos &&
      path.substr(0, cut + 1).starts_with(s.path) &&
      path.substr(s.path.size(), cut + 1 - s.path.size()).find_first_not_of(u"\\") == std::u16string_view::npos;
  if (in_start) {
    // The log: in the directory the run started in, by its descriptor.
    fd = open_resolved(s.fd, bytes_from_name(path.substr(cut + 1)), flags, mode, NO_LINKS | RESOLVE_BENEATH);
  } else if (path.size() >= 2 && path[1] == u':') {
    const int root = drive_root_descriptor(path[0]);
    if (root < 0) return -1;
    // The system's limit stands for the whole path, not the part below the
    // root that is resolved.
    const std::string relative = below_drive(path);
    const std::string* root_path = drive_root(path[0]);
    if (root_path != nullptr && root_path->size() + 1 + relative.size() >= PATH_MAX) {
      set_last_error_from_errno(ENAMETOOLONG);
      return -1;
    }
    fd = open_resolved(root, relative, flags, mode, BELOW_ROOT);
  } else {
    const std::optional<std::string> target = posix_path(path);
    const bool absolute = !path.empty() && (path[0] == u'\\' || path[0] == u'/');
    fd = open_resolved(AT_FDCWD, target ? *target : std::string(), flags, mode,
                       absolute ? NO_LINKS : NO_LINKS | RESOLVE_BENEATH);
  }
  if (fd < 0) set_last_error_for_path(errno, path);
  return fd;
}

int open_below(int directory, std::string_view name, int flags) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) {
    errno = ENOENT;
    return -1;
  }
  return open_resolved(directory, std::string(name), flags, 0, BELOW_ROOT);
}

}  // namespace platform
