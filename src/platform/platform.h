// The operating-system operations the program uses, under their Windows
// names and with the Windows behaviour it relies on. posix/ implements them
// on Linux; every text is UTF-16 (char16_t).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace platform {

using BOOL = int;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using UINT = unsigned int;
using HANDLE = void*;

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));
inline constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFF;
inline constexpr DWORD STD_OUTPUT_HANDLE = static_cast<DWORD>(-11);

inline constexpr UINT DRIVE_UNKNOWN = 0;
inline constexpr UINT DRIVE_NO_ROOT_DIR = 1;
inline constexpr UINT DRIVE_REMOVABLE = 2;
inline constexpr UINT DRIVE_FIXED = 3;
inline constexpr UINT DRIVE_REMOTE = 4;
inline constexpr UINT DRIVE_CDROM = 5;
inline constexpr UINT DRIVE_RAMDISK = 6;

inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;

inline constexpr DWORD GENERIC_READ = 0x80000000;
inline constexpr DWORD GENERIC_WRITE = 0x40000000;
inline constexpr DWORD FILE_SHARE_READ = 1;
inline constexpr DWORD FILE_SHARE_WRITE = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_END = 2;

inline constexpr UINT CP_UTF8 = 65001;

inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_SHARING_VIOLATION = 32;
inline constexpr DWORD ERROR_DISK_FULL = 112;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;

inline constexpr int MAX_PATH = 260;

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

// What identifies an open file and tells whether it changed: on Linux the
// device and inode, and the last change of the inode as the write time.
struct BY_HANDLE_FILE_INFORMATION {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD dwVolumeSerialNumber;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD nNumberOfLinks;
  DWORD nFileIndexHigh;
  DWORD nFileIndexLow;
};

struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  char16_t cFileName[MAX_PATH];
};

// Drives and directories.
UINT GetDriveTypeW(const char16_t* root_path);
DWORD GetCurrentDirectoryW(DWORD buffer_length, char16_t* buffer);
BOOL SetCurrentDirectoryW(const char16_t* path);
HANDLE FindFirstFileW(const char16_t* pattern, WIN32_FIND_DATAW* data);
BOOL FindNextFileW(HANDLE search, WIN32_FIND_DATAW* data);
BOOL FindClose(HANDLE search);

// Files.
HANDLE CreateFileW(const char16_t* path, DWORD access, DWORD share_mode, void* security, DWORD disposition, DWORD flags,
                   HANDLE template_file);
BOOL ReadFile(HANDLE file, void* buffer, DWORD to_read, DWORD* read, void* overlapped);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD to_write, DWORD* written, void* overlapped);
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distance_high, DWORD method);
BOOL CloseHandle(HANDLE handle);
BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* information);
BOOL LockFile(HANDLE file, DWORD offset_low, DWORD offset_high, DWORD length_low, DWORD length_high);
BOOL UnlockFile(HANDLE file, DWORD offset_low, DWORD offset_high, DWORD length_low, DWORD length_high);
BOOL SetEndOfFile(HANDLE file);
DWORD GetLastError();
int WideCharToMultiByte(UINT code_page, DWORD flags, const char16_t* text, int length, char* out, int out_size,
                        const char* default_char, BOOL* used_default);

// A run's log and its stop. The start directory's log belongs to one run at
// a time: hold_log_directory holds it for this process until it ends, and is
// false when another process holds it. A run is stopped by INT, TERM or HUP
// (on Windows, Ctrl-C, Ctrl-Break or the console's close); while cut_on_stop
// names a file, the stop first cuts it back to length bytes, and
// INVALID_HANDLE_VALUE names none. The process then exits with 128 and the
// signal's number (on Windows, as a console program stopped by Ctrl-C).
bool hold_log_directory();
void cut_on_stop(HANDLE file, std::uint64_t length);

// Working beside the run. The run's own thread calls every operation above.
// The run may have threads of its own list the walk's directories and read
// the first bytes of files ahead of it, through the operations below: they
// write nothing, follow no link, cross no mount, and never make one of the
// run's own opens fail.

// A directory's entries, their names one after another in one text: a large
// tree has millions of them.
struct listed_entry {
  // Where its name lies in the listing's names.
  std::uint32_t name_at;
  std::uint32_t name_length;
  DWORD attributes;
  std::uint64_t size;
};
struct listed_entries {
  std::u16string names;
  std::vector<listed_entry> entries;

  std::u16string_view name(const listed_entry& e) const { return {names.data() + e.name_at, e.name_length}; }
  // The entry whose name was just appended to names, from `name_at` on.
  void add(std::size_t name_at, DWORD attributes, std::uint64_t size) {
    entries.push_back(listed_entry{static_cast<std::uint32_t>(name_at),
                                   static_cast<std::uint32_t>(names.size() - name_at), attributes, size});
  }
};
// A directory held open so that what lies below it is opened relative to it,
// one name at a time; one per implementation.
struct open_directory;
// Who a directory is, and when it last changed: a directory removed and made
// again may take the same index, never the same change.
struct directory_identity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  std::uint64_t changed = 0;
  bool operator==(const directory_identity& other) const = default;
};
// A directory listed whole, each once: by the walk itself when it enters it,
// or ahead of it.
struct directory_listing {
  // A listing made ahead serves the walk only if the directory the walk
  // entered is the same, unchanged since.
  directory_identity identity;
  // Only directories and regular files, in the order the walk takes them.
  listed_entries entries;
};
// Opens the drive's directory `path` by its whole path below the drive's
// root, as the walk enters it (no link, no mount crossed), and lists it:
// whatever has been renamed since the walk found it, nothing outside the
// drive is opened. False when it cannot be opened or listed.
bool list_directory_ahead(const std::u16string& path, directory_listing& listing);
// Raises what the process may hold open as far as it may, and tells how
// many directories the walk and the work ahead of it may hold open at once.
std::size_t directories_held_at_most();
// Reads the first bytes of a file as the comparisons will, and tells whether
// they were in memory or had to be asked of the device, where the system can
// tell. It opens nothing but a regular file, and never keeps the run from
// opening what it opens.
enum class first_bytes { in_memory, on_device, untold };
first_bytes read_first_bytes_ahead(const std::u16string& path);

// The first bytes of the files of one directory, read ahead of the
// comparisons in the walk's order: the directory is opened once, by its
// path below its drive's root, and each file by its name below it (no link
// followed, no mount crossed), shared with every other program and only for
// the moment of its read.
struct file_start {
  // As the open found the file, as GetFileInformationByHandle tells it: who
  // it is, its length, its names, its last change.
  BY_HANDLE_FILE_INFORMATION information{};
  // The bytes read from its start.
  std::uint32_t red = 0;
};
// nullptr when the directory cannot be opened.
std::shared_ptr<open_directory> open_directory_of_files(const std::u16string& path);
// Up to `length` bytes from the start of the regular file `name` of
// `directory`, whose path is `directory_path`. False when it is not a
// regular file, or cannot be opened or read.
bool read_file_start(const open_directory& directory, std::u16string_view directory_path, std::u16string_view name,
                     unsigned char* buffer, std::uint32_t length, file_start& start);

// What the run's thread may wait on the file system for.
enum class wait_kind { open, read, list, enter };
// Whether a wait of `took`, for a listing of `items` entries or none, was
// the device's: longer than anything from memory takes here.
bool waited_on_device(wait_kind kind, std::chrono::steady_clock::duration took, std::size_t items);

// What helps the run's thread: told of its waits on the file system, and of
// the directories the walk lists, whose subdirectories it may list ahead.
// Every call comes from the thread the helper serves.
class run_helper {
 public:
  virtual void waited(wait_kind kind, std::chrono::steady_clock::duration took, std::size_t items) = 0;
  // The walk has entered `path`, the directory `entered`: a listing of it
  // made ahead, or false when there is none and the walk lists it.
  virtual bool listing_made_ahead(const std::u16string& path, const directory_identity& entered,
                                  directory_listing& listing) = 0;
  // The walk has the listing of `path`.
  virtual void directory_listed(const std::u16string& path, const directory_listing& listing) = 0;
  // The walk is done with `path` and all that lies below it.
  virtual void directory_walked(const std::u16string& path) = 0;

 protected:
  ~run_helper() = default;
};
// While an object lives, the operations that the thread which made it calls
// tell `helper`; the helper before it is told again once it ends.
class helped_by {
 public:
  explicit helped_by(run_helper& helper);
  ~helped_by();
  helped_by(const helped_by&) = delete;
  helped_by& operator=(const helped_by&) = delete;

 private:
  run_helper* before_;
};

// A stop (INT, TERM or HUP; Ctrl-C and the console's close) is taken by the
// program's own thread, which it stops where it is. Threads are started
// while an object lives: they begin with the stops held off, and never take
// one, not even in the moment after they start.
class stops_held_off {
 public:
  stops_held_off();
  ~stops_held_off();
  stops_held_off(const stops_held_off&) = delete;
  stops_held_off& operator=(const stops_held_off&) = delete;

 private:
  // The stops the starting thread held off already, one bit each.
  unsigned held_before_ = 0;
};

// The console's thread, while an object lives. Console text waits in a
// buffer and goes out in few writes. On a screen (a terminal, a console)
// the thread draws what waits at most every thirtieth of a second, also
// while the program waits; elsewhere it writes the full buffers the program
// hands it (to a file or a pipe) and what waits once the program has waited
// on the file system for a moment, and all it was handed before it ends.
// Without one, text goes out when 64 KiB wait, before a wait on a screen,
// and at the end.
class console_drawer {
 public:
  console_drawer();
  ~console_drawer();
  console_drawer(const console_drawer&) = delete;
  console_drawer& operator=(const console_drawer&) = delete;

 private:
  std::thread thread_;
};

// Console.
HANDLE GetStdHandle(DWORD which);
BOOL WriteConsoleW(HANDLE console, const char16_t* text, DWORD length, DWORD* written, void* reserved);
// A console text written again and again, such as the name of a file that
// cannot be opened: the bytes standard output takes for it, where it takes
// bytes, are made the first time they are needed and copied every time
// after.
class console_text {
 public:
  explicit console_text(std::u16string text) : text_(std::move(text)) {}
  const std::u16string& text() const { return text_; }
  // Its UTF-8 form.
  const std::string& bytes() const;

 private:
  std::u16string text_;
  mutable std::string bytes_;
};
// Writes it to standard output as WriteConsoleW would write its text.
void write_console(const console_text& text);
// Texts written one after another, again and again, each time from one of
// them to the last. Where standard output takes bytes, such a rest is one
// write of bytes kept together.
class console_run {
 public:
  // The text lives as long as the run.
  void add(const console_text& text) {
    // Bytes handed out stay as they were: another holder gets them alone.
    if (!bytes_ || bytes_.use_count() > 1) bytes_ = std::make_shared<std::string>(bytes_ ? *bytes_ : std::string());
    texts_.push_back(&text);
    offsets_.push_back(bytes_->size());
    *bytes_ += text.bytes();
  }
  std::size_t size() const { return texts_.size(); }
  const console_text& text(std::size_t at) const { return *texts_[at]; }
  // The bytes of the texts from the `from`-th on.
  std::string_view bytes_from(std::size_t from) const { return std::string_view(*bytes_).substr(offsets_[from]); }
  // What holds those bytes: as long as it lives they stay, whatever becomes
  // of the run.
  std::shared_ptr<const std::string> holder() const { return bytes_; }

 private:
  std::vector<const console_text*> texts_;
  std::vector<std::size_t> offsets_;
  std::shared_ptr<std::string> bytes_;
};
// Writes the texts of the run from the `from`-th on, as write_console writes
// each.
void write_console(const console_run& run, std::size_t from);

// The C library pieces whose behaviour differs between the platforms.
// wprintf and swprintf understand the directives %s (a UTF-16 text), %c,
// %I64d, %3.0f, %%, %08X, %u and %03u. wprintf writes to standard output as
// a text stream in the "C" locale: one byte per character, "?" above U+00FF,
// each line feed as carriage return and line feed.
int wprintf(const char16_t* format, ...);
// fwrite to standard output: the bytes as they are, unformatted.
std::size_t fwrite(const char* bytes, std::size_t length);
// fwrite of the bytes of the last fwrite, at the same place and unchanged,
// `times` more times: the same bytes on standard output, but a run of them
// costs one count until other text comes.
std::size_t fwrite_again(const char* bytes, std::size_t length, std::uint64_t times = 1);
int swprintf(char16_t* buffer, std::size_t count, const char16_t* format, ...);
void* malloc(std::size_t size);
void free(void* block);
int memcmp(const void* a, const void* b, std::size_t size);
// Removes a file by its narrow name relative to the working directory; it
// never removes a directory.
int remove(const char* name);

}  // namespace platform
