// What the POSIX implementation's files share among themselves.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace platform {

// A directory of a drive, held open; closed when nothing needs it any more.
struct open_directory {
  int fd = -1;
  // Whether it was opened for reading, not only for entering.
  bool readable = false;
  // The length of its path on the system: the system's limit holds for the
  // whole path, also where it is opened below another directory.
  std::size_t system_length = 0;

  open_directory(int descriptor, bool can_read, std::size_t length)
      : fd(descriptor), readable(can_read), system_length(length) {}
  ~open_directory();
  open_directory(const open_directory&) = delete;
  open_directory& operator=(const open_directory&) = delete;
};

// Errors: the system's errno, translated into a Windows code where it is
// read (errors.cpp). Conditions of this layer's own take the errno that
// means them: ENOENT, ENOTDIR, EACCES, EWOULDBLOCK, EINVAL, ERANGE,
// ENAMETOOLONG, ENODATA (no more entries).
void set_last_error_from_errno(int error);
// The same for an operation on a path of the system, or of the program.
void set_last_error_for_path(int error, std::string_view path);
void set_last_error_for_path(int error, std::u16string_view path);
// A Windows code as it is: one that a test planned.
void set_last_error(DWORD code);

// The descriptor of a file that CreateFileW opened.
int descriptor_of(HANDLE handle);
// What GetFileInformationByHandle tells of a file with this status.
BY_HANDLE_FILE_INFORMATION information_of(const struct stat& st);

// Names: a file name's bytes as UTF-16 and back, exactly. Bytes that are not
// UTF-8 become U+DC80..U+DCFF; characters a Windows name cannot hold
// (U+0001..U+001F and " * : < > ? \ |) become U+F000 + their code.
std::u16string name_from_bytes(std::string_view bytes);
void append_name_from_bytes(std::u16string& name, std::string_view bytes);
std::string bytes_from_name(std::u16string_view name);
void append_name_bytes(std::string& bytes, std::u16string_view name);
// The names of a path, separated by "\\" or "/", as bytes separated by "/".
void append_path_bytes(std::string& out, std::u16string_view path);

// Paths: "X:\a\b" is the drive's root followed by "/a/b"; "\a\b" is "/a/b";
// anything else is relative to the working directory. Empty when the path
// names a drive that does not exist.
std::optional<std::string> posix_path(std::u16string_view path);
// The Windows form of an absolute POSIX path, through the drive whose root is
// its longest prefix, or drive-less when no drive holds it.
std::u16string windows_path(std::string_view path);

// Drives: the root directory of a letter's drive ("" for "/"), if any, by
// the drive table's text.
const std::string* drive_root(char16_t letter);
UINT drive_type(char16_t letter);
// The drive's root, opened when first asked for and kept for the run; -1 with
// the last error set when it cannot be.
int drive_root_descriptor(char16_t letter);
// The mount points of the mount table, by their text.
std::vector<std::string> mount_points();

// Opening what a Windows path names, as the walk, the comparisons and the log
// must. Below a drive's root no symbolic link is followed and no mount is
// crossed; a path of the directory the run started in is opened in that very
// directory, whatever has taken its name since; any other path is opened
// without following links. The descriptor, or -1 with the last error set.
int open_path(std::u16string_view path, int flags, unsigned mode);
// The entry `name` of an open directory, opened as a path below a drive's
// root is: not through a link, not across a mount. -1 with errno set.
int open_below(int directory, std::string_view name, int flags);
// The walk holds the directories it stands in open; when the process may
// open no more, they are let go of, and what the walk opens then is opened
// by its path. False when it held none.
bool let_go_of_held_directories();
// The directory the run started in: its Windows path, and an open descriptor
// of it, taken whenever the program asks for its working directory.
void remember_start_directory(const std::u16string& path);
// Whether the path names that directory, unchanged: then its descriptor.
int start_directory_if_named(std::u16string_view path);

}  // namespace platform
