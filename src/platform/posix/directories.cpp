#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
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

struct entry {
  std::u16string name;
  DWORD attributes;
  std::uint64_t size;
};

struct search {
  std::vector<entry> entries;
  std::size_t next = 0;
};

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

bool listed_before(const entry& a, const entry& b) {
  const std::size_t common = std::min(a.name.size(), b.name.size());
  for (std::size_t i = 0; i < common; ++i) {
    const char16_t x = upper(a.name[i]);
    const char16_t y = upper(b.name[i]);
    if (x != y) return x < y;
  }
  if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
  return a.name < b.name;
}

void fill(WIN32_FIND_DATAW* data, const entry& e) {
  data->dwFileAttributes = e.attributes;
  data->nFileSizeHigh = static_cast<DWORD>(e.size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(e.size);
  const std::size_t length = std::min<std::size_t>(e.name.size(), MAX_PATH - 1);
  e.name.copy(data->cFileName, length);
  data->cFileName[length] = 0;
}

const std::vector<std::string>& known_mount_points() {
  static const std::vector<std::string> points = mount_points();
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

// Whether a mount point lies anywhere below the drive's root. Most drives
// have none: then no directory of theirs needs its own name read to find
// the mount points in it.
bool mounts_below_root(char16_t letter) {
  // Asked by the walk and by the read-ahead's threads.
  static std::mutex guard;
  const std::lock_guard<std::mutex> lock(guard);
  static std::map<char16_t, bool> known;
  const auto [found, is_new] = known.try_emplace(letter, true);
  if (is_new) {
    const int root = drive_root_descriptor(letter);
    const std::string name = root >= 0 ? name_of(root) : std::string();
    const std::vector<std::string>& points = known_mount_points();
    found->second = name.empty() || std::any_of(points.begin(), points.end(),
                                                [&](const std::string& point) { return below(point, name) != 0; });
  }
  return found->second;
}

// The drive whose directory the walk stands in, once it entered one by its
// path below the drive's root; 0 when it stands elsewhere. Its path, for the
// read-ahead.
char16_t entered_drive = 0;
std::u16string entered_path;

// The drive's directory just entered, open for reading, for the listing that
// follows the entering in the walk: one open a directory instead of two. -1
// once it is listed, and for a directory elsewhere or that could only be
// entered.
int entered_for_listing = -1;

void forget_entered() {
  if (entered_for_listing >= 0) close(entered_for_listing);
  entered_for_listing = -1;
}

// Only directories and regular files are listed. Links, mount points, FIFOs,
// sockets and devices are left out: none is a file to compare or a directory
// to enter, and leaving them out keeps the walk free of cycles and hangs.
void list_entry(int fd, const dirent64* d, const struct statx& own, const std::vector<std::string>& mounts,
                std::vector<entry>& entries) {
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
  if (other_mount) return;
  if (S_ISDIR(st.stx_mode)) {
    entries.push_back(entry{name_from_bytes(name), FILE_ATTRIBUTE_DIRECTORY, 0});
  } else if (S_ISREG(st.stx_mode)) {
    entries.push_back(entry{name_from_bytes(name), FILE_ATTRIBUTE_NORMAL, st.stx_size});
  }
}

// The whole listing of the directory; the descriptor is closed.
bool read_entries(int fd, char16_t drive, std::vector<entry>& entries) {
  struct statx own;
  std::vector<std::string> mounts;
  if (drive == 0 || mounts_below_root(drive)) {
    const std::string name = name_of(fd);
    if (!name.empty()) mounts = mounts_in(name);
  }
  if (statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_MNT_ID, &own) != 0) {
    set_last_error_from_errno(errno);
    close(fd);
    return false;
  }
  // Read by the system call itself: a directory stream would first ask for
  // the descriptor's flags, twice.
  thread_local std::vector<char> buffer(32768);
  for (;;) {
    const ssize_t filled = getdents64(fd, buffer.data(), buffer.size());
    if (filled < 0 && errno == EINTR) continue;
    if (filled < 0) {
      set_last_error_from_errno(errno);
      close(fd);
      return false;
    }
    if (filled == 0) break;
    for (ssize_t at = 0; at < filled;) {
      const auto* d = reinterpret_cast<const dirent64*>(buffer.data() + at);
      at += d->d_reclen;
      list_entry(fd, d, own, mounts, entries);
    }
  }
  close(fd);
  return true;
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

// Entered by a descriptor of the directory, opened beneath its drive's root
// without following a link or crossing a mount; the start directory only if
// its name still leads to it.
BOOL enter_directory(const char16_t* path) {
  hooks::before(hook_point::enter_directory);
  forget_entered();
  const int start = start_directory_if_named(path);
  if (start >= 0) {
    if (fchdir(start) != 0) return FALSE;
    entered_drive = 0;
    return TRUE;
  }
  // A directory that may be entered but not read is entered all the same.
  int fd = open_path(path, O_RDONLY | O_DIRECTORY, 0);
  const bool readable = fd >= 0;
  if (!readable && errno == EACCES) fd = open_path(path, O_PATH | O_DIRECTORY, 0);
  if (fd < 0) return FALSE;
  if (fchdir(fd) != 0) {
    const int error = errno;
    close(fd);
    set_last_error_from_errno(error);
    return FALSE;
  }
  entered_drive = path[0] != 0 && path[1] == u':' ? path[0] : 0;
  if (entered_drive != 0) entered_path = path;
  if (readable && entered_drive != 0) {
    entered_for_listing = fd;
  } else {
    close(fd);
  }
  return TRUE;
}

// The names of a listing's subdirectories that the walk enters, in its order.
std::vector<std::u16string> walked_subdirectories(const std::vector<entry>& entries) {
  std::vector<std::u16string> names;
  for (const entry& e : entries) {
    if (e.attributes == FILE_ATTRIBUTE_DIRECTORY && !e.name.starts_with(u".")) names.push_back(e.name);
  }
  return names;
}

}  // namespace

BOOL SetCurrentDirectoryW(const char16_t* path) {
  const waiting_on_files wait;
  const auto began = std::chrono::steady_clock::now();
  const BOOL entered = enter_directory(path);
  waited_on_files(std::chrono::steady_clock::now() - began, 0);
  return entered;
}

std::size_t list_ahead(const std::u16string& directory, std::vector<std::u16string>& names) {
  const int fd = open_path(directory, O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return 0;
  std::vector<entry> entries;
  if (!read_entries(fd, directory[0], entries)) return 0;
  std::sort(entries.begin(), entries.end(), listed_before);
  names = walked_subdirectories(entries);
  return entries.size();
}

namespace {

HANDLE find_first(const char16_t* pattern, WIN32_FIND_DATAW* data) {
  std::u16string_view directory(pattern);
  if (directory.empty() || directory.back() != u'*') {
    set_last_error_from_errno(ENOENT);
    return INVALID_HANDLE_VALUE;
  }
  directory.remove_suffix(1);
  const int fd = !directory.empty()         ? open_path(directory, O_RDONLY | O_DIRECTORY, 0)
                 : entered_for_listing >= 0 ? std::exchange(entered_for_listing, -1)
                                            : open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (directory.empty()) set_last_error_from_errno(errno);
    return INVALID_HANDLE_VALUE;
  }
  auto found = std::make_unique<search>();
  const char16_t drive = directory.empty()                               ? entered_drive
                         : directory.size() >= 2 && directory[1] == u':' ? directory[0]
                                                                         : 0;
  if (!read_entries(fd, drive, found->entries)) return INVALID_HANDLE_VALUE;
  if (found->entries.empty()) {
    set_last_error_from_errno(ENOENT);
    return INVALID_HANDLE_VALUE;
  }
  std::sort(found->entries.begin(), found->entries.end(), listed_before);
  if (directory.empty() && entered_drive != 0 && reading_ahead())
    subdirectories_listed(entered_path, walked_subdirectories(found->entries));
  fill(data, found->entries[0]);
  found->next = 1;
  return found.release();
}

}  // namespace

// The directory is read whole at once and closed again, so a deep walk holds
// no descriptor open. The pattern is "*" or a directory followed by "\*".
HANDLE FindFirstFileW(const char16_t* pattern, WIN32_FIND_DATAW* data) {
  const waiting_on_files wait;
  const auto began = std::chrono::steady_clock::now();
  const HANDLE found = find_first(pattern, data);
  const std::size_t items = found == INVALID_HANDLE_VALUE ? 0 : static_cast<search*>(found)->entries.size();
  waited_on_files(std::chrono::steady_clock::now() - began, items);
  return found;
}

BOOL FindNextFileW(HANDLE handle, WIN32_FIND_DATAW* data) {
  search* s = static_cast<search*>(handle);
  if (s->next >= s->entries.size()) {
    set_last_error_from_errno(ENODATA);
    return FALSE;
  }
  fill(data, s->entries[s->next++]);
  return TRUE;
}

BOOL FindClose(HANDLE handle) {
  delete static_cast<search*>(handle);
  return TRUE;
}

}  // namespace platform
