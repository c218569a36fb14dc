// Pieces of the platform layer shared by its implementations.
#pragma once

#include <chrono>
#include <cstdarg>
#include <cstddef>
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
// for an open or for a listing of `items` entries; and what the walk will
// enter: the subdirectories a listing found, in the walk's order, where the
// whole listing is read at once, or else the directory about to be listed,
// whose subdirectories the read-ahead finds itself.
void waited_on_files(std::chrono::steady_clock::duration took, std::size_t items);
// The longest an open or a listing takes from memory here, and what each
// entry of a listing adds, one per implementation: a longer wait is the
// device's.
extern const std::chrono::microseconds LONGEST_WAIT_FROM_MEMORY;
extern const std::chrono::microseconds LONGEST_ITEM_FROM_MEMORY;
bool reading_ahead();
void subdirectories_listed(const std::u16string& directory, const std::vector<std::u16string>& names);
void directory_to_be_listed(const std::u16string& directory);
// Their work, one per implementation: lists a directory as the walk will,
// with its entries' sizes, and gives its subdirectories' names in the walk's
// order, and how many entries it had; reads the first bytes of a file as the
// comparisons will, true when they were not in memory. Neither
// writes, follows a link, crosses a mount or opens anything but a directory
// or a regular file, and neither keeps the run from opening what it opens.
std::size_t list_ahead(const std::u16string& directory, std::vector<std::u16string>& names);
bool read_first_bytes_ahead(const std::u16string& path);

// A stop (stops.cpp) is taken by the program's own thread, which it stops
// where it is; a thread of the layer's own keeps out of its way.
void keep_stops_off_this_thread();

// Standard output, one per implementation: whether it is a console, which
// takes UTF-16 text, and the writes to it.
bool standard_output_is_console();
// The columns of the terminal or console standard output is, or 0 when it is
// none (a file, a pipe) or its width cannot be had.
std::size_t standard_output_screen_width();
void write_console_text(const char16_t* text, std::size_t length);
void write_standard_output(const char* data, std::size_t size);

}  // namespace platform
