// The operating-system operations the program uses, under their Windows
// names and with the Windows behaviour it relies on. posix/ implements them
// on Linux; every text is UTF-16 (char16_t).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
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

// Reading ahead of the run, on threads of its own, so that a device whose
// data is not in memory serves many requests at once. While an object lives,
// the directories the walk lists have their subdirectories listed and their
// entries' sizes asked for ahead of it, and the files given to it have their
// first bytes read ahead of the comparisons, a bounded distance ahead of the
// position the run gives. It works only while the run's own waits show a
// device that makes it wait: over data in memory it does nothing. It never
// writes, opens below a drive's root only as the run's own opens do, and
// never makes one of the run's own opens fail. `threads` of 0 reads nothing
// ahead; read_ahead_threads() is the number the environment asks for.
class read_ahead {
 public:
  explicit read_ahead(unsigned threads);
  ~read_ahead();
  read_ahead(const read_ahead&) = delete;
  read_ahead& operator=(const read_ahead&) = delete;

  // The files whose first bytes the comparisons read, in the order they will
  // be read; the paths must outlive the object.
  void files(std::vector<const std::u16string*> order);
  // The comparisons have come to files()[index].
  void reached(std::size_t index);

  struct state;

 private:
  std::shared_ptr<state> state_;
};
unsigned read_ahead_threads();

// Console.
HANDLE GetStdHandle(DWORD which);
BOOL WriteConsoleW(HANDLE console, const char16_t* text, DWORD length, DWORD* written, void* reserved);

// The C library pieces whose behaviour differs between the platforms.
// wprintf and swprintf understand the directives %s (a UTF-16 text), %c,
// %I64d, %3.0f, %%, %08X, %u and %03u. wprintf writes to standard output as
// a text stream in the "C" locale: one byte per character, "?" above U+00FF,
// each line feed as carriage return and line feed.
int wprintf(const char16_t* format, ...);
// fwrite to standard output: the bytes as they are, unformatted.
std::size_t fwrite(const char* bytes, std::size_t length);
// fwrite of the bytes of the last fwrite, at the same place and unchanged,
// once more: the same bytes on standard output, but a long run of them costs
// a count each until other text comes.
std::size_t fwrite_again(const char* bytes, std::size_t length);
int swprintf(char16_t* buffer, std::size_t count, const char16_t* format, ...);
void* malloc(std::size_t size);
void free(void* block);
int memcmp(const void* a, const void* b, std::size_t size);
// Removes a file by its narrow name relative to the working directory; it
// never removes a directory.
int remove(const char* name);

}  // namespace platform
