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
// `times` more times: counted while nothing else comes between, and put like
// any other bytes otherwise.
void put_console_bytes_again(std::string_view bytes, std::uint64_t times);
void put_console_text(std::u16string_view text);
// The same for a text kept in the form it is written in.
void put_console_text(const console_text& text);
// The texts of the run from the `from`-th on, as put_console_text puts each.
void put_console_run(const console_run& run, std::size_t from);
// Writes out what waits in the buffer.
void flush_console();
// Marks an operation of the run's thread that may wait on the file system,
// for as long as the object lives: a screen is drawn before it, elsewhere
// what waits in the console buffer is written out if the wait lasts a
// moment, and the run's helper, if any, is told how long it took.
class waiting_on_files {
 public:
  explicit waiting_on_files(wait_kind kind);
  ~waiting_on_files();
  waiting_on_files(const waiting_on_files&) = delete;
  waiting_on_files& operator=(const waiting_on_files&) = delete;

  // A listing of `items` entries was waited for.
  void listed(std::size_t items) { items_ = items; }

 private:
  wait_kind kind_;
  std::size_t items_ = 0;
  std::chrono::steady_clock::time_point began_;
};
// The console buffer's side of a wait (console_buffer.cpp).
void console_wait_begins();
void console_wait_ends();

// The longest an open or a listing takes from memory here, and what each
// entry of a listing adds, one per implementation: a longer wait is the
// device's.
extern const std::chrono::microseconds LONGEST_WAIT_FROM_MEMORY;
extern const std::chrono::microseconds LONGEST_ITEM_FROM_MEMORY;

// Listings. The walk's directories are listed whole, each once: by the walk
// itself when it enters one, or ahead of it, by the run's helper, whose
// listings the walk takes in its own order. A listing handed out an entry at a time, as FindFirstFileW and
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
// What the walk tells the helper of the run's thread, if any
// (helped_by.cpp). The walk has entered `path`, as the directory `entered`:
// a listing of it made ahead, or false when there is none and the walk lists
// it itself.
bool listing_made_ahead(const std::u16string& path, const directory_identity& entered, directory_listing& listing);
// The walk has the listing of `path`: its subdirectories may be listed ahead.
void directory_listed(const std::u16string& path, const directory_listing& listing);
// The walk is done with `path` and all that lies below it.
void directory_walked(const std::u16string& path);

// Standard output, one per implementation: whether it is a console, which
// takes UTF-16 text, and the writes to it.
bool standard_output_is_console();
// The columns of the terminal or console standard output is, or 0 when it is
// none (a file, a pipe) or its width cannot be had.
std::size_t standard_output_screen_width();
// Whether standard output is a device other than a screen or a console (the
// null device, mostly): writing there costs next to nothing.
bool standard_output_is_device();
void write_console_text(const char16_t* text, std::size_t length);
void write_standard_output(const char* data, std::size_t size);
// The parts one after another, in as few writes as the system allows.
void write_standard_output(const std::string_view* parts, std::size_t count);

}  // namespace platform
