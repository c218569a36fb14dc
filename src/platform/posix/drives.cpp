// The drive table. With KELVANE_DRIVES it is the directory that variable
// names, whose entries "c:", "d:", ... lead to the drives' roots; without it,
// the mount table: C: is "/", D: to Z: the other real filesystems in
// ascending order of their mount points.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "platform/posix/posix_layer.h"

namespace platform {

namespace {

struct drive {
  bool present = false;
  // The root's path, as the path mapping joins it ("" for "/"), taken from
  // the table's text alone: nothing of a drive is touched before the run
  // uses it, so that a drive that never answers holds up no other.
  std::string root;
  // What opens the root: a link of the drives directory, followed.
  std::string opened_as;
  UINT type = DRIVE_NO_ROOT_DIR;
  // Whether the type is only known once the root is looked at.
  bool type_by_root = false;
};

using drive_table = std::array<drive, 26>;

bool is_directory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The pieces of a text between separators, empty ones left out.
std::vector<std::string_view> split(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> pieces;
  while (!text.empty()) {
    const std::size_t cut = text.find_first_of(separators);
    if (cut != 0) pieces.push_back(text.substr(0, cut));
    if (cut == std::string_view::npos) break;
    text.remove_prefix(cut + 1);
  }
  return pieces;
}

// A small file of the system's, read whole; empty if it cannot be read.
std::string file_text(const std::string& path) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return text;
  char chunk[4096];
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  close(fd);
  return text;
}

// "/a/./b//c/../d" as "/a/b/d", by the text alone.
std::string lexically_normal(const std::string& path) {
  std::vector<std::string_view> names;
  for (const std::string_view name : split(path, "/")) {
    if (name == ".") continue;
    if (name == "..") {
      if (!names.empty()) names.pop_back();
    } else {
      names.push_back(name);
    }
  }
  std::string out;
  for (const std::string_view name : names) {
    out += '/';
    out += name;
  }
  return out;
}

// The root as the path mapping joins it: "/" becomes "" so that "C:\a" is
// "/a". A link's target is read, not followed.
std::string root_prefix(const std::string& directory, const std::string& entry, bool is_link) {
  std::string target = entry;
  if (is_link) {
    char link[4096];
    const ssize_t n = readlink(entry.c_str(), link, sizeof link);
    if (n > 0) target = std::string(link, static_cast<std::size_t>(n));
    if (!target.empty() && target[0] != '/') target = directory + "/" + target;
  }
  return lexically_normal(target);
}

drive_table table_from_directory(const std::string& named) {
  drive_table table;
  char* real = realpath(named.c_str(), nullptr);
  const std::string directory = real != nullptr ? real : named;
  std::free(real);
  for (int i = 0; i < 26; ++i) {
    for (char letter : {static_cast<char>('a' + i), static_cast<char>('A' + i)}) {
      const std::string entry = directory + "/" + letter + ":";
      struct stat st;
      if (lstat(entry.c_str(), &st) != 0) continue;
      if (!S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode)) break;
      table[i] = drive{true, root_prefix(directory, entry, S_ISLNK(st.st_mode)), entry, DRIVE_FIXED, true};
      break;
    }
  }
  return table;
}

std::string unescape_mount_field(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3') {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

bool is_pseudo_filesystem(const std::string& type) {
  static const std::set<std::string> pseudo = {
      "proc",     "sysfs",      "devpts",    "devtmpfs",  "mqueue",  "debugfs",         "tracefs",     "securityfs",
      "pstore",   "bpf",        "autofs",    "hugetlbfs", "fusectl", "configfs",        "binfmt_misc", "nsfs",
      "efivarfs", "rpc_pipefs", "selinuxfs", "cgroup",    "cgroup2", "fuse.gvfsd-fuse", "fuse.portal", "nfsd",
      "usbfs",    "devfs"};
  return pseudo.count(type) != 0 || type.rfind("cgroup", 0) == 0;
}

bool device_is_removable(const std::string& major_minor) {
  for (const char* candidate : {"/removable", "/../removable"}) {
    const std::string text = file_text("/sys/dev/block/" + major_minor + candidate);
    const std::vector<std::string_view> flag = split(text, " \t\n");
    if (!flag.empty()) return flag[0][0] == '1';
  }
  return false;
}

UINT type_of_filesystem(const std::string& type, const std::string& major_minor) {
  static const std::set<std::string> local = {"ext2",    "ext3", "ext4",     "xfs",      "btrfs",   "zfs",
                                              "f2fs",    "ntfs", "ntfs3",    "vfat",     "exfat",   "msdos",
                                              "overlay", "jfs",  "reiserfs", "bcachefs", "hfsplus", "fuseblk"};
  static const std::set<std::string> remote = {"nfs",    "nfs4",  "cifs",        "smb3", "smbfs",     "fuse.sshfs",
                                               "sshfs",  "9p",    "afs",         "ceph", "glusterfs", "fuse.glusterfs",
                                               "lustre", "davfs", "fuse.rclone", "coda", "ncpfs"};
  if (local.count(type) != 0) return device_is_removable(major_minor) ? DRIVE_REMOVABLE : DRIVE_FIXED;
  if (remote.count(type) != 0) return DRIVE_REMOTE;
  if (type == "iso9660" || type == "udf") return DRIVE_CDROM;
  if (type == "tmpfs" || type == "ramfs") return DRIVE_RAMDISK;
  return DRIVE_UNKNOWN;
}

// Whether a mount point is a directory (a file can be mounted over a file),
// told by its entry in the parent's listing: looking at the point itself
// would ask the mounted filesystem, which may never answer.
bool covers_a_directory(const std::string& point) {
  const std::size_t cut = point.rfind('/');
  if (point == "/" || cut == std::string::npos) return true;
  const std::string parent = cut == 0 ? "/" : point.substr(0, cut);
  const std::string name = point.substr(cut + 1);
  DIR* listing = opendir(parent.c_str());
  if (listing == nullptr) return true;
  bool directory = true;
  while (const dirent* d = readdir(listing)) {
    if (name == d->d_name) {
      directory = d->d_type == DT_DIR || d->d_type == DT_UNKNOWN;
      break;
    }
  }
  closedir(listing);
  return directory;
}

struct mount {
  std::string point;
  std::string major_minor;
  std::string type;
};

// The lines of the mount table, by their text alone.
std::vector<mount> mount_table() {
  std::vector<mount> table;
  const std::string text = file_text("/proc/self/mountinfo");
  for (const std::string_view line : split(text, "\n")) {
    // Mount id, parent id, major:minor, root, mount point, options, optional
    // fields up to "-", then the filesystem type.
    const std::vector<std::string_view> fields = split(line, " \t");
    if (fields.size() < 5) continue;
    std::size_t dash = 5;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    const std::string type = dash + 1 < fields.size() ? std::string(fields[dash + 1]) : std::string();
    table.push_back(mount{unescape_mount_field(std::string(fields[4])), std::string(fields[2]), type});
  }
  return table;
}

drive_table table_from_mounts() {
  // Keyed by mount point: the last line of a point is the mount on top.
  std::map<std::string, mount> mounts;
  for (const mount& m : mount_table()) {
    if (m.type.empty() || is_pseudo_filesystem(m.type) || !covers_a_directory(m.point)) continue;
    mounts[m.point] = m;
  }

  drive_table table;
  int next = 'D' - 'A';
  for (const auto& [point, m] : mounts) {
    const int index = point == "/" ? 'C' - 'A' : next++;
    if (index >= 26) continue;
    table[index] =
        drive{true, point == "/" ? std::string() : point, point, type_of_filesystem(m.type, m.major_minor), false};
  }
  return table;
}

const drive_table& drives() {
  // Never destroyed: the layer's threads open below the drives' roots, and
  // one held up by a device may go on after the run has ended.
  static const drive_table& table = *new drive_table([] {
    const char* directory = std::getenv("KELVANE_DRIVES");
    return directory != nullptr ? table_from_directory(directory) : table_from_mounts();
  }());
  return table;
}

int letter_index(char16_t letter) {
  if (letter >= u'a' && letter <= u'z') return letter - u'a';
  if (letter >= u'A' && letter <= u'Z') return letter - u'A';
  return -1;
}

}  // namespace

const std::string* drive_root(char16_t letter) {
  const int index = letter_index(letter);
  if (index < 0 || !drives()[index].present) return nullptr;
  return &drives()[index].root;
}

// A drive of the drives directory is fixed when its link leads to a
// directory: looked at only when asked, by the probe of the drives to walk.
UINT drive_type(char16_t letter) {
  const int index = letter_index(letter);
  if (index < 0) return DRIVE_NO_ROOT_DIR;
  const drive& d = drives()[index];
  if (d.type_by_root) return is_directory(d.opened_as) ? DRIVE_FIXED : DRIVE_NO_ROOT_DIR;
  return d.type;
}

int drive_root_descriptor(char16_t letter) {
  static std::array<int, 26> opened = [] {
    std::array<int, 26> none;
    none.fill(-1);
    return none;
  }();
  const int index = letter_index(letter);
  if (index < 0 || !drives()[index].present) {
    set_last_error_from_errno(ENOTDIR);
    return -1;
  }
  if (opened[index] < 0) {
    opened[index] = open(drives()[index].opened_as.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (opened[index] < 0) set_last_error_for_path(errno, drives()[index].opened_as);
  }
  return opened[index];
}

std::vector<std::string> mount_points() {
  std::vector<std::string> points;
  for (const mount& m : mount_table()) points.push_back(m.point);
  return points;
}

UINT GetDriveTypeW(const char16_t* root_path) {
  if (root_path == nullptr || root_path[0] == 0 || root_path[1] != u':') return DRIVE_NO_ROOT_DIR;
  return drive_type(root_path[0]);
}

}  // namespace platform
