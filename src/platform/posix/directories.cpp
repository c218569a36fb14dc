#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/layer.h"
#include "platform/posix/posix_layer.h"

namespace platform {

namespace {

// The upper case an NTFS directory sorts by: ASCII, Latin-1, Greek and
// Cyrillic small letters.
char16_t upper(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return static_cast<char16_t>(c - 0x20);
  if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 0x20);
  if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);
  return c;
}

bool listed_before(std::u16string_view a, std::u16string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const char16_t x = upper(a[i]);
    const char16_t y = upper(b[i]);
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

void sort_listing(listed_entries& listed) {
  std::sort(listed.entries.begin(), listed.entries.end(), [&](const listed_entry& a, const listed_entry& b) {
    return listed_before(listed.name(a), listed.name(b));
  });
}

const std::vector<std::string>& known_mount_points() {
  // Never destroyed: a thread held up by a device may still ask after the
  // run has ended.
  static const std::vector<std::string>& points = *new std::vector<std::string>(mount_points());
  return points;
}

// The length of the directory's path with its separator when the point lies
// below it; 0 when it does not.
std::size_t below(const std::string& point, const std::string& directory) {
  const std::size_t prefix = directory == "/" ? 1 : directory.size() + 1;
  const bool inside = point.size() > prefix && point.starts_with(directory) && point[prefix - 1] == '/';
  return inside ? prefix : 0;
}

// The mount points below the directory's path, by their names: skipped
// without being looked at, as a mounted filesystem may never answer.
std::vector<std::string> mounts_in(const std::string& directory) {
  std::vector<std::string> names;
  for (const std::string& point : known_mount_points()) {
    const std::size_t prefix = below(point, directory);
    if (prefix != 0 && point.find('/', prefix) == std::string::npos) names.push_back(point.substr(prefix));
  }
  return names;
}

// The system's own name of an open directory.
std::string name_of(int fd) {
  char path[4096];
  const ssize_t length = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path);
  return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

// What the listings of a drive need to know of it: the system's own name of
// its root, and whether any mount point lies below it. Most drives have
// none: then no listing of theirs looks for mount points by name.
struct drive_mounts {
  bool any = true;
  std::string root_name;
};

drive_mounts mounts_of_drive(char16_t letter) {
  // Guards `known`, which the walk and the read-ahead's threads ask for.
  // Never destroyed, as above.
  static std::mutex& guard = *new std::mutex;
  const std::lock_guard<std::mutex> lock(guard);
  static std::map<char16_t, drive_mounts>& known = *new std::map<char16_t, drive_mounts>;
  const auto [found, is_new] = known.try_emplace(letter);
  if (is_new) {
    const int root = drive_root_descriptor(letter);
    drive_mounts& d = found->second;
    d.root_name = root >= 0 ? name_of(root) : std::string();
    const std::vector<std::string>& points = known_mount_points();
    d.any = d.root_name.empty() || std::any_of(points.begin(), points.end(), [&](const std::string& point) {
              return below(point, d.root_name) != 0;
            });
  }
  return found->second;
}

// The mount points in a drive's directory, by its path: its name on the
// system is the root's followed by the names below it.
std::vector<std::string> mounts_in_directory(std::u16string_view path) {
  if (path.size() < 3 || path[1] != u':') return {};
  const drive_mounts drive = mounts_of_drive(path[0]);
  if (!drive.any || drive.root_name.empty()) return {};
  std::string name = drive.root_name;
  path.remove_prefix(3);
  while (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
  if (!path.empty()) {
    if (name != "/") name += '/';
    append_path_bytes(name, path);
  }
  return mounts_in(name);
}

// Only directories and regular files are listed. Links, mount points, FIFOs,
// sockets and devices are left out: none is a file to compare or a directory
// to enter, and leaving them out keeps the walk free of cycles and hangs.
void list_entry(int fd, const dirent64* d, const struct statx& own, const std::vector<std::string>& mounts,
                listed_entries& entries) {
  const std::string_view name = d->d_name;
  if (name == "." || name == "..") return;
  if (d->d_type != DT_UNKNOWN && d->d_type != DT_DIR && d->d_type != DT_REG) return;
  if (d->d_type != DT_REG && std::find(mounts.begin(), mounts.end(), name) != mounts.end()) return;
  struct statx st;
  if (statx(fd, d->d_name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_SIZE | STATX_MNT_ID, &st) != 0) {
    return;
  }
  // A mount made since the table was read; a nested subvolume of the same
  // mount is walked like any directory.
  const bool other_mount = (st.stx_mask & own.stx_mask & STATX_MNT_ID) != 0
                               ? st.stx_mnt_id != own.stx_mnt_id
                               : st.stx_dev_major != own.stx_dev_major || st.stx_dev_minor != own.stx_dev_minor;
  if (other_mount || (st.stx_attributes_mask & st.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0) return;
  if (!S_ISDIR(st.stx_mode) && !S_ISREG(st.stx_mode)) return;
  const std::size_t name_at = entries.names.size();
  append_name_from_bytes(entries.names, name);
  if (S_ISDIR(st.stx_mode)) {
    entries.add(name_at, FILE_ATTRIBUTE_DIRECTORY, 0);
  } else {
    entries.add(name_at, FILE_ATTRIBUTE_NORMAL, st.stx_size);
  }
}

bool own_state(int fd, struct statx& own) {
  if (statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_INO | STATX_CTIME | STATX_MNT_ID, &own) == 0) return true;
  set_last_error_from_errno(errno);
  return false;
}

// The whole listing of an open directory, in the walk's order.
bool read_entries(int fd, const struct statx& own, const std::vector<std::string>& mounts, listed_entries& entries) {
  // Read by the system call itself: a directory stream would first ask for
  // the descriptor's flags, twice.
  thread_local std::vector<char> buffer(32768);
  for (;;) {
    const ssize_t filled = getdents64(fd, buffer.data(), buffer.size());
    if (filled < 0 && errno == EINTR) continue;
    if (filled < 0) {
      set_last_error_from_errno(errno);
      return false;
    }
    if (filled == 0) break;
    for (ssize_t at = 0; at < filled;) {
      const auto* d = reinterpret_cast<const dirent64*>(buffer.data() + at);
      at += d->d_reclen;
      list_entry(fd, d, own, mounts, entries);
    }
  }
  sort_listing(entries);
  return true;
}

directory_identity identity_of(const struct statx& own) {
  return directory_identity{(std::uint64_t{own.stx_dev_major} << 32) | own.stx_dev_minor, own.stx_ino,
                            static_cast<std::uint64_t>(own.stx_ctime.tv_sec) * 1000000000 + own.stx_ctime.tv_nsec};
}

// The working directory's path; for one removed while this process stood in
// it, the path it had (with the system's " (deleted)" mark), which names
// nothing, so that the log goes nowhere else.
std::optional<std::string> working_directory() {
  if (char* cwd = getcwd(nullptr, 0)) {
    std::string path = cwd;
    std::free(cwd);
    return path;
  }
  const int error = errno;
  char link[4096];
  const ssize_t n = readlink("/proc/self/cwd", link, sizeof link);
  if (n > 0 && link[0] == '/') return std::string(link, static_cast<std::size_t>(n));
  set_last_error_from_errno(error);
  return std::nullopt;
}

}  // namespace

DWORD GetCurrentDirectoryW(DWORD buffer_length, char16_t* buffer) {
  const std::optional<std::string> cwd = working_directory();
  if (DWORD error = 0; hooks::fails(hook_point::get_current_directory, error)) {
    set_last_error(error);
    return 0;
  }
  if (!cwd) return 0;
  const std::u16string path = windows_path(*cwd);
  remember_start_directory(path);
  if (buffer == nullptr || buffer_length < path.size() + 1) return static_cast<DWORD>(path.size() + 1);
  path.copy(buffer, path.size());
  buffer[path.size()] = 0;
  return static_cast<DWORD>(path.size());
}

namespace {

// The walk's own state, on its thread alone: the directories it stands in,
// from the drive's root down to the last one entered, each held open so
// that the next one below it is opened by one name. Far down, only the
// lowest are held, and one above them is opened again by its path when the
// walk comes back to it.
struct walk_level {
  std::u16string path;
  std::shared_ptr<open_directory> directory;
};
std::vector<walk_level> walk_levels;
constexpr std::size_t LEVELS_HELD = 128;

// Whether the lowest of them was just entered, open for reading, for the
// listing that follows the entering in the walk: one open a directory.
bool entered_unlisted = false;

}  // namespace

bool let_go_of_held_directories() {
  bool held = false;
  for (walk_level& level : walk_levels) {
    held = held || level.directory != nullptr;
    level.directory.reset();
  }
  return held;
}

namespace {

std::size_t system_length_of(std::u16string_view path) {
  const std::optional<std::string> named = posix_path(path);
  return named ? named->size() : 0;
}

// The directory `name` below `parent`, whose own path is `path`, opened the
// way the walk enters it: for reading, or else for entering alone.
std::shared_ptr<open_directory> open_below_parent(const open_directory& parent, std::u16string_view name,
                                                  std::u16string_view path) {
  const std::string bytes = bytes_from_name(name);
  const std::size_t length = parent.system_length + 1 + bytes.size();
  if (length >= PATH_MAX) {
    set_last_error_from_errno(ENAMETOOLONG);
    return nullptr;
  }
  bool readable = true;
  int fd = open_below(parent.fd, bytes, O_RDONLY | O_DIRECTORY);
  if (fd < 0 && errno == EACCES) {
    readable = false;
    fd = open_below(parent.fd, bytes, O_PATH | O_DIRECTORY);
  }
  if (fd < 0) {
    set_last_error_for_path(errno, path);
    return nullptr;
  }
  return std::make_shared<open_directory>(fd, readable, length);
}

// A drive's directory by its whole path, below the drive's root.
std::shared_ptr<open_directory> open_by_path(const char16_t* path) {
  bool readable = true;
  int fd = open_path(path, O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0 && errno == EACCES) {
    readable = false;
    fd = open_path(path, O_PATH | O_DIRECTORY, 0);
  }
  if (fd < 0) return nullptr;
  return std::make_shared<open_directory>(fd, readable, system_length_of(path));
}

// The name of `path` below `above` when it is one level below it.
bool one_below(std::u16string_view path, std::u16string_view above, std::u16string_view& name) {
  if (path.size() <= above.size() + 1 || !path.starts_with(above) || path.back() != u'\\') return false;
  name = path.substr(above.size(), path.size() - above.size() - 1);
  return name.find_first_of(u"\\/") == std::u16string_view::npos && name != u"." && name != u"..";
}

bool out_of_descriptors() { return errno == EMFILE || errno == ENFILE; }

// A drive's directory, opened below the lowest directory the walk stands in
// that lies above it, by one name where it lies right below.
std::shared_ptr<open_directory> open_below_held(const char16_t* path) {
  const std::u16string_view wanted(path);
  while (!walk_levels.empty() &&
         !(wanted.size() > walk_levels.back().path.size() && wanted.starts_with(walk_levels.back().path)))
    walk_levels.pop_back();
  std::u16string_view name;
  if (walk_levels.empty() || !one_below(wanted, walk_levels.back().path, name)) {
    walk_levels.clear();
    return open_by_path(path);
  }
  walk_level& parent = walk_levels.back();
  if (!parent.directory) parent.directory = open_by_path(parent.path.c_str());
  if (!parent.directory) return open_by_path(path);
  return open_below_parent(*parent.directory, name, wanted);
}

// The descriptors the walk holds are its own choice: when the process may
// open no more, it lets go of them and goes on by paths.
std::shared_ptr<open_directory> open_drive_directory(const char16_t* path) {
  std::shared_ptr<open_directory> directory = open_below_held(path);
  if (!directory && out_of_descriptors() && let_go_of_held_directories()) directory = open_by_path(path);
  return directory;
}

void stand_in(const char16_t* path, const std::shared_ptr<open_directory>& directory) {
  walk_levels.push_back(walk_level{path, directory});
  if (walk_levels.size() > LEVELS_HELD) walk_levels[walk_levels.size() - 1 - LEVELS_HELD].directory.reset();
  entered_unlisted = directory->readable;
}

// Entered by a descriptor of the directory, opened beneath its drive's root
// without following a link or crossing a mount; the start directory only if
// its name still leads to it.
BOOL enter_directory(const char16_t* path) {
  hooks::before(hook_point::enter_directory);
  entered_unlisted = false;
  const int start = start_directory_if_named(path);
  if (start >= 0) {
    walk_levels.clear();
    return fchdir(start) == 0 ? TRUE : FALSE;
  }
  const bool on_drive = path[0] != 0 && path[1] == u':';
  std::shared_ptr<open_directory> directory;
  if (on_drive) {
    directory = open_drive_directory(path);
  } else {
    walk_levels.clear();
    directory = open_by_path(path);
  }
  if (!directory) return FALSE;
  if (fchdir(directory->fd) != 0) {
    set_last_error_from_errno(errno);
    return FALSE;
  }
  if (on_drive) stand_in(path, directory);
  return TRUE;
}

}  // namespace

BOOL SetCurrentDirectoryW(const char16_t* path) {
  const waiting_on_files wait(wait_kind::enter);
  return enter_directory(path);
}

namespace {

bool list_open(const open_directory& directory, std::u16string_view path, const struct statx& own,
               directory_listing& listing) {
  listing.identity = identity_of(own);
  return read_entries(directory.fd, own, mounts_in_directory(path), listing.entries);
}

}  // namespace

bool list_directory_ahead(const std::u16string& path, directory_listing& listing) {
  if (path.size() < 3 || path[1] != u':') return false;
  const int fd = open_path(path, O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return false;
  const open_directory directory(fd, true, 0);
  struct statx own;
  return own_state(fd, own) && list_open(directory, path, own, listing);
}

std::size_t directories_held_at_most() {
  // Half of what the process may hold open, the rest left to the run.
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 4096;
  if (limit.rlim_cur < limit.rlim_max && limit.rlim_cur < 16384) {
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 16384);
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
  }
  return limit.rlim_cur > 256 ? (limit.rlim_cur - 128) / 2 : 0;
}

namespace {

// The directory just entered, listed ahead of the walk or now.
bool list_entered(listed_search& found) {
  entered_unlisted = false;
  const walk_level& entered = walk_levels.back();
  struct statx own;
  if (!own_state(entered.directory->fd, own)) return false;
  directory_listing listing;
  if (!listing_made_ahead(entered.path, identity_of(own), listing)) {
    listing = directory_listing{};
    if (!list_open(*entered.directory, entered.path, own, listing)) return false;
  }
  directory_listed(entered.path, listing);
  found.entries = std::move(listing.entries);
  found.walked = entered.path;
  return true;
}

// Any other directory: the working directory, or one by its path.
bool list_other(std::u16string_view directory, listed_search& found) {
  const int fd = !directory.empty() ? open_path(directory, O_RDONLY | O_DIRECTORY, 0)
                                    : open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (directory.empty()) set_last_error_from_errno(errno);
    return false;
  }
  struct statx own;
  const bool listed = own_state(fd, own) && read_entries(fd, own, mounts_in_directory(directory), found.entries);
  close(fd);
  return listed;
}

// The pattern is "*" or a directory followed by "\\*".
bool list_pattern(const char16_t* pattern, listed_search& found) {
  std::u16string_view directory(pattern);
  if (directory.empty() || directory.back() != u'*') {
    set_last_error_from_errno(ENOENT);
    return false;
  }
  directory.remove_suffix(1);
  if (!(directory.empty() && entered_unlisted ? list_entered(found) : list_other(directory, found))) return false;
  if (!found.entries.entries.empty()) return true;
  set_last_error_from_errno(ENOENT);
  return false;
}

}  // namespace

// The directory is read whole at once, so the search holds no descriptor.
HANDLE FindFirstFileW(const char16_t* pattern, WIN32_FIND_DATAW* data) {
  return first_listed(pattern, data, list_pattern);
}

BOOL FindNextFileW(HANDLE handle, WIN32_FIND_DATAW* data) {
  if (next_listed(*static_cast<listed_search*>(handle), data)) return TRUE;
  set_last_error_from_errno(ENODATA);
  return FALSE;
}

BOOL FindClose(HANDLE handle) { return close_listed(handle); }

}  // namespace platform
