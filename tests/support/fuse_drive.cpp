// Test helper: a FUSE file system that serves a fixture tree as it is, and
// fails where it is told to, as failing disks and network drives do.
//   fuse_drive TREE MOUNT CONTROL [PATH=FAULT]...
// serves TREE at MOUNT in the foreground until it is unmounted or stopped.
// PATH is a path below the tree's root ("/b/y.bin"); FAULT is one of
//   read_error:OFFSET  a read that reaches byte OFFSET or beyond fails (EIO)
//   open_error         the file cannot be opened (EIO)
//   list_error         the directory opens, but its listing fails (EIO)
//   stat_error         the entry cannot be stat'ed (EIO)
//   length:N           the file says it holds N bytes, whatever its bytes are
//   changing           every read but the file's first delivers its first
//                      byte changed: its bytes never hold still
//   slow:MS            every read takes MS milliseconds more
//   hang               a read does not return until CONTROL/release exists;
//                      while one waits, CONTROL/hung exists
// Every file is served without the kernel's cache, and no attribute is
// cached: what the tree and the faults say is what each call sees.
#define FUSE_USE_VERSION 31

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

struct faults {
  std::int64_t read_error_at = -1;
  bool open_error = false;
  bool list_error = false;
  bool stat_error = false;
  std::int64_t length = -1;
  bool changing = false;
  int slow_ms = 0;
  bool hang = false;
};

// What main gives the file system, read by its threads, never changed after.
struct drive {
  std::string tree;
  std::filesystem::path control;
  std::map<std::string, faults> by_path;
  // Reads made of each path so far, for the files that change; the drive
  // serves one request at a time.
  std::map<std::string, std::uint64_t> reads;
};

drive& the_drive() { return *static_cast<drive*>(fuse_get_context()->private_data); }

const faults* faults_of(const char* path) {
  const auto found = the_drive().by_path.find(path);
  return found == the_drive().by_path.end() ? nullptr : &found->second;
}

std::string in_tree(const char* path) { return the_drive().tree + path; }

void* start(fuse_conn_info*, fuse_config* config) {
  config->use_ino = 1;
  config->direct_io = 1;
  config->kernel_cache = 0;
  config->entry_timeout = 0;
  config->attr_timeout = 0;
  config->negative_timeout = 0;
  return fuse_get_context()->private_data;
}

int get_attributes(const char* path, struct stat* st, fuse_file_info*) {
  const faults* f = faults_of(path);
  if (f != nullptr && f->stat_error) return -EIO;
  if (lstat(in_tree(path).c_str(), st) != 0) return -errno;
  if (f != nullptr && f->length >= 0) st->st_size = f->length;
  return 0;
}

int read_link(const char* path, char* buffer, size_t size) {
  const ssize_t n = readlink(in_tree(path).c_str(), buffer, size - 1);
  if (n < 0) return -errno;
  buffer[n] = '\0';
  return 0;
}

int list(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
  const faults* f = faults_of(path);
  if (f != nullptr && f->list_error) return -EIO;
  DIR* dir = opendir(in_tree(path).c_str());
  if (dir == nullptr) return -errno;
  while (const dirent* d = readdir(dir)) {
    struct stat st {};
    st.st_ino = d->d_ino;
    st.st_mode = static_cast<mode_t>(DTTOIF(d->d_type));
    fill(buffer, d->d_name, &st, 0, static_cast<fuse_fill_dir_flags>(0));
  }
  closedir(dir);
  return 0;
}

int open_file(const char* path, fuse_file_info* info) {
  const faults* f = faults_of(path);
  if (f != nullptr && f->open_error) return -EIO;
  const int fd = open(in_tree(path).c_str(), info->flags & O_ACCMODE);
  if (fd < 0) return -errno;
  info->fh = static_cast<std::uint64_t>(fd);
  info->direct_io = 1;
  return 0;
}

void wait_for_release() {
  const std::filesystem::path hung = the_drive().control / "hung";
  std::ofstream(hung).put('1');
  while (!std::filesystem::exists(the_drive().control / "release")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::filesystem::remove(hung);
}

int read_file(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* info) {
  const faults* f = faults_of(path);
  if (f != nullptr) {
    if (f->slow_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(f->slow_ms));
    if (f->hang) wait_for_release();
    if (f->read_error_at >= 0 && offset + static_cast<off_t>(size) > f->read_error_at) return -EIO;
  }
  const ssize_t n = pread(static_cast<int>(info->fh), buffer, size, offset);
  if (n < 0) return -errno;
  if (f != nullptr && f->changing && n > 0) {
    if (the_drive().reads[path]++ > 0) buffer[0] = static_cast<char>(~buffer[0]);
  }
  return static_cast<int>(n);
}

int release_file(const char*, fuse_file_info* info) {
  close(static_cast<int>(info->fh));
  return 0;
}

bool parse_fault(const std::string& text, faults& f) {
  const std::size_t colon = text.find(':');
  const std::string kind = text.substr(0, colon);
  const std::string argument = colon == std::string::npos ? "" : text.substr(colon + 1);
  if (kind == "read_error")
    f.read_error_at = std::stoll(argument);
  else if (kind == "open_error")
    f.open_error = true;
  else if (kind == "list_error")
    f.list_error = true;
  else if (kind == "stat_error")
    f.stat_error = true;
  else if (kind == "length")
    f.length = std::stoll(argument);
  else if (kind == "changing")
    f.changing = true;
  else if (kind == "slow")
    f.slow_ms = std::stoi(argument);
  else if (kind == "hang")
    f.hang = true;
  else
    return false;
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 4) return 2;
  drive d;
  d.tree = std::filesystem::absolute(argv[1]).string();
  d.control = argv[3];
  for (int i = 4; i < argc; ++i) {
    const std::string rule = argv[i];
    const std::size_t equals = rule.find('=');
    if (equals == std::string::npos || !parse_fault(rule.substr(equals + 1), d.by_path[rule.substr(0, equals)])) {
      return 2;
    }
  }
  fuse_operations operations{};
  operations.init = start;
  operations.getattr = get_attributes;
  operations.readlink = read_link;
  operations.readdir = list;
  operations.open = open_file;
  operations.read = read_file;
  operations.release = release_file;
  // One thread: a read held up holds up the drive, as a device that stops
  // answering does.
  std::vector<char*> fuse_args = {argv[0],
                                  argv[2],
                                  const_cast<char*>("-f"),
                                  const_cast<char*>("-s"),
                                  const_cast<char*>("-o"),
                                  const_cast<char*>("fsname=kelvane_fuse_drive,subtype=kelvane")};
  return fuse_main(static_cast<int>(fuse_args.size()), fuse_args.data(), &operations, &d);
}
