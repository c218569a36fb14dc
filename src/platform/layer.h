// Pieces of the platform layer shared by its implementations.
#pragma once

#include <chrono>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hooks.h"
#include "platform/platform.h"

namespace platform {

// Expands the format directives that wprintf and swprintf understand.
std::u16string format_text(const char16_t* format, std::va_list args);

// Whether text[at] and text[at + 1] are one character's surrogate pair.
inline bool is_surrogate_pair(std::u16string_view text, std::size_t at) {
  return at + 1 < text.size() && text[at] >= 0xD800 && text[at] <= 0xDBFF && text[at + 1] >= 0xDC00 &&
         text[at + 1] <= 0xDFFF;
}

// UTF-8 form of UTF-16 code units; a lone surrogate becomes U+FFFD.
void append_utf8(std::string& out, std::u16string_view text);
// Paths and messages are mostly ASCII: the run of it at the start of text,
// a byte a unit, copied at once. Returns its length.
std::size_t append_ascii(std::string& out, std::u16string_view text);

// The one buffer both console channels write through (console_buffer.cpp):
// formatted bytes, and the text of WriteConsoleW.
void put_console_bytes(std::string_view bytes);
// The bytes of the last put_console_bytes, at the same place and unchanged,
// once more: counted while nothing else comes between, and put like any
// other bytes otherwise.
void put_console_bytes_again(std::string_view bytes);
void put_console_text(std::u16string_view text);
// Writes out what waits in the buffer.
void flush_console();
// Marks an operation that may wait on the file system, for as long as the
// object lives: a screen is drawn before it, and elsewhere what waits in the
// buffer is written out if the wait lasts a moment.
class waiting_on_files {
 public:
  waiting_on_files();
  ~waiting_on_files();
  waiting_on_files(const waiting_on_files&) = delete;
  waiting_on_files& operator=(const waiting_on_files&) = delete;
};

// Reading ahead (read_ahead.cpp). The layer's own operations tell the
// read-ahead of the run, if any, how long the run waited on the file system
// for an open or for a listing of `items` entries.
void waited_on_files(std::chrono::steady_clock::duration took, std::size_t items);
// SetCurrentDirectoryW over an implementation's `enter`, marked and timed as
// a wait on the file system.
BOOL entered_timed(const char16_t* path, BOOL (*enter)(const char16_t*));
// The longest an open or a listing takes from memory here, and what each
// entry of a listing adds, one per implementation: a longer wait is the
// device's.
extern const std::chrono::microseconds LONGEST_WAIT_FROM_MEMORY;
extern const std::chrono::microseconds LONGEST_ITEM_FROM_MEMORY;
// Reads the first bytes of a file as the comparisons will, true when they
// were not in memory; one per implementation. It writes nothing, follows no
// link, crosses no mount, opens nothing but a regular file, and never keeps
// the run from opening what it opens.
bool read_first_bytes_ahead(const std::u16string& path);

// Listings. The walk's directories are listed whole, each once: by the walk
// itself when it enters one, or ahead of it by the read-ahead's threads,
// whose listings the walk takes in its own order.
struct listed_entry {
  // Where its name lies in the listing's names.
  std::uint32_t name_at;
  std::uint32_t name_length;
  DWORD attributes;
  std::uint64_t size;
};
// A listing's entries, their names one after another in one text: a large
// tree has millions of them.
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
struct directory_listing {
  // Who the listed directory is: a listing made ahead serves the walk only
  // if the directory the walk entered is the same.
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  // Only directories and regular files, in the order the walk takes them.
  listed_entries entries;
  // The directory itself, open, for listing its subdirectories.
  std::shared_ptr<open_directory> directory;
};
// A listing handed out an entry at a time, as FindFirstFileW and
// FindNextFileW give it: the search handle of both implementations
// (listed_search.cpp).
struct listed_search {
  listed_entries entries;
  std::size_t next = 0;
  // The drive's directory listed, whose walk ends when the search closes;
  // empty for any other.
  std::u16string walked;
};
// The next entry into `data`; false when none is left.
bool next_listed(listed_search& search, WIN32_FIND_DATAW* data);
// FindFirstFileW over a listing that `list` makes of the pattern, timed as a
// wait on the file system: the search, with its first entry in `data`, or
// INVALID_HANDLE_VALUE, with the error `list` set, when `list` is false. A
// listing `list` makes is never empty.
HANDLE first_listed(const char16_t* pattern, WIN32_FIND_DATAW* data, bool (*list)(const char16_t*, listed_search&));
// FindClose: the walk is done with the directory listed.
BOOL close_listed(HANDLE search);
// Opens the subdirectory `name` of `parent`, whose path is `path`, as the
// walk enters it (no link, no mount crossed), and lists it; one per
// implementation. False when it cannot be opened or listed.
bool list_subdirectory(const std::shared_ptr<open_directory>& parent, const std::u16string& path,
                       const std::u16string& name, directory_listing& listing);
// The walk has entered `path`, as the directory `volume`/`index`: a listing
// of it made ahead, once any under way is done, or false when there is none
// and the walk lists it itself.
bool listing_made_ahead(const std::u16string& path, std::uint64_t volume, std::uint64_t index,
                        directory_listing& listing);
// The walk has the listing of `path`: its subdirectories may be listed ahead.
void directory_listed(const std::u16string& path, const directory_listing& listing);
// The walk is done with `path` and all that lies below it.
void directory_walked(const std::u16string& path);
// How many directories the layer may hold open ahead of the walk.
std::size_t directories_held_at_most();

// A stop (stops.cpp) is taken by the program's own thread, which it stops
// where it is. The layer's own threads are started while an object lives:
// they begin with the stops held off, and never take one, not even in the
// moment after they start.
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

// Standard output, one per implementation: whether it is a console, which
// takes UTF-16 text, and the writes to it.
bool standard_output_is_console();
// The columns of the terminal or console standard output is, or 0 when it is
// none (a file, a pipe) or its width cannot be had.
std::size_t standard_output_screen_width();
void write_console_text(const char16_t* text, std::size_t length);
void write_standard_output(const char* data, std::size_t size);

}  // namespace platform
