// Console text waits in one buffer and goes out in few writes: before the
// program waits on the file system, when 64 KiB are pending, and at the end
// of the run. Both channels append to it, so their texts keep their order.
// A text that follows itself many times over (a comparison's progress) is
// counted, and copied out only when something else comes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/layer.h"

namespace platform {

namespace {

constexpr std::size_t PENDING_LIMIT = 65536;

// Most texts are a comparison's progress, a few bytes each, millions of
// times: copied with moves of a known size rather than a call.
void copy_bytes(char* to, const char* from, std::size_t n) {
  if (n > 32) {
    std::memcpy(to, from, n);
  } else if (n >= 16) {
    std::memcpy(to, from, 16);
    std::memcpy(to + n - 16, from + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else {
    for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
  }
}

// Pending bytes, in room for the limit and the largest text that can follow
// it, taken at once: only the pages written to are ever in memory. A text
// larger than that makes more room.
class pending_bytes {
 public:
  void append(const char* from, std::size_t n) {
    if (!has_room(n)) grow(n);
    append_in_room(from, n);
  }
  bool has_room(std::size_t n) const { return room_ - used_ >= n; }
  void append_in_room(const char* from, std::size_t n) {
    copy_bytes(data_.get() + used_, from, n);
    used_ += n;
  }
  // count copies of the n bytes at from, by doubling what is copied.
  void append_copies(const char* from, std::size_t n, std::size_t count) {
    if (!has_room(n * count)) grow(n * count);
    char* start = data_.get() + used_;
    std::memcpy(start, from, n);
    for (std::size_t done = 1; done < count;) {
      const std::size_t more = std::min(done, count - done);
      std::memcpy(start + done * n, start, more * n);
      done += more;
    }
    used_ += n * count;
  }
  const char* data() const { return data_.get(); }
  std::size_t size() const { return used_; }
  void clear() { used_ = 0; }

 private:
  void grow(std::size_t n) {
    const std::size_t room = used_ + n > 2 * PENDING_LIMIT ? used_ + n : 2 * PENDING_LIMIT;
    std::unique_ptr<char[]> larger(new char[room]);
    if (used_ > 0) std::memcpy(larger.get(), data_.get(), used_);
    data_ = std::move(larger);
    room_ = room;
  }

  std::unique_ptr<char[]> data_;
  std::size_t used_ = 0;
  std::size_t room_ = 0;
};

struct console_buffer {
  // A console takes characters: formatted bytes as U+0000..U+00FF, other text
  // as it is. Anything else takes bytes: formatted ones as they are, other
  // text as UTF-8.
  bool mode_known = false;
  bool console = false;
  pending_bytes bytes;
  std::u16string text;
  // Console text on its way to bytes, kept for the next one.
  std::string converted;
  // The bytes of the last append, where the caller holds them; and how many
  // more times they follow, a copy of them once they do.
  const char* last_data = nullptr;
  std::size_t last_size = 0;
  std::uint64_t repeats = 0;
  std::string repeated;

  bool is_console() {
    if (!mode_known || hooks::console_changed()) {
      console = hooks::console_text() != nullptr || (hooks::console_bytes() == nullptr && standard_output_is_console());
      mode_known = true;
    }
    return console;
  }

  std::size_t pending() const { return bytes.size() + text.size(); }

  // Once every 64 KiB: out of the way of the texts that only append.
  [[gnu::noinline]] void flush() {
    settle();
    write_pending();
  }

  void write_pending() {
    if (pending() == 0) return;
    hooks::console_flushed();
    if (std::u16string* taken = hooks::console_text()) {
      *taken += text;
    } else if (std::string* taken_bytes = hooks::console_bytes()) {
      taken_bytes->append(bytes.data(), bytes.size());
    } else if (console) {
      write_console_text(text.data(), text.size());
    } else {
      write_standard_output(bytes.data(), bytes.size());
    }
    bytes.clear();
    text.clear();
  }

  // The counted copies go into the buffer, in writes of 64 KiB as every text
  // does. Whole buffers of them are copied once and written out as often as
  // they are needed.
  [[gnu::noinline]] void settle() {
    const std::size_t n = repeated.size();
    while (repeats > 0) {
      const std::uint64_t whole = PENDING_LIMIT / n + 1;
      if (bytes.size() == 0 && repeats >= whole) {
        bytes.append_copies(repeated.data(), n, whole);
        for (; repeats >= whole; repeats -= whole) {
          hooks::console_flushed();
          if (std::string* taken_bytes = hooks::console_bytes()) {
            taken_bytes->append(bytes.data(), bytes.size());
          } else {
            write_standard_output(bytes.data(), bytes.size());
          }
        }
        bytes.clear();
        continue;
      }
      const std::uint64_t fit = (PENDING_LIMIT - std::min(bytes.size(), PENDING_LIMIT)) / n + 1;
      const std::uint64_t count = std::min(repeats, fit);
      bytes.append_copies(repeated.data(), n, static_cast<std::size_t>(count));
      repeats -= count;
      if (bytes.size() >= PENDING_LIMIT) write_pending();
    }
  }

  void written() {
    if (pending() >= PENDING_LIMIT) flush();
  }

  ~console_buffer() { flush(); }
};

// Written to by every text: a plain object, with no guard to test. Its
// destruction at exit writes out the last texts.
console_buffer instance;

console_buffer& buffer() { return instance; }

// Out of line: the bytes that only append keep a short path of their own
// (20,000 different files of one size: 1.55 s to 1.28 s).
[[gnu::noinline]] void put_bytes_to_console_or_make_room(console_buffer& out, std::string_view bytes) {
  out.settle();
  out.last_data = nullptr;
  if (out.is_console()) {
    for (const char byte : bytes) out.text += static_cast<char16_t>(static_cast<unsigned char>(byte));
  } else {
    out.bytes.append(bytes.data(), bytes.size());
    out.last_data = bytes.data();
    out.last_size = bytes.size();
  }
  out.written();
}

}  // namespace

void put_console_bytes(std::string_view bytes) {
  console_buffer& out = buffer();
  // Bytes for anything but a console, with room for them and nothing
  // counted: most of them progress texts, millions of times.
  if (!out.is_console() && out.repeats == 0 && out.bytes.has_room(bytes.size())) {
    out.bytes.append_in_room(bytes.data(), bytes.size());
    out.last_data = bytes.data();
    out.last_size = bytes.size();
    if (out.bytes.size() >= PENDING_LIMIT) out.flush();
    return;
  }
  put_bytes_to_console_or_make_room(out, bytes);
}

void put_console_bytes_again(std::string_view bytes) {
  console_buffer& out = buffer();
  if (bytes.data() != out.last_data || bytes.size() != out.last_size || out.is_console()) {
    put_console_bytes(bytes);
    return;
  }
  if (out.repeats++ == 0) out.repeated.assign(bytes);
}

void put_console_text(std::u16string_view text) {
  console_buffer& out = buffer();
  out.settle();
  out.last_data = nullptr;
  if (out.is_console()) {
    out.text += text;
  } else {
    out.converted.clear();
    append_utf8(out.converted, text);
    out.bytes.append(out.converted.data(), out.converted.size());
  }
  out.written();
}

void flush_console() { buffer().flush(); }

}  // namespace platform
