// Console text waits in one buffer and goes out in few writes: before the
// program waits on the file system, when 64 KiB are pending, and at the end
// of the run. Both channels append to it, so their texts keep their order.
#include "platform/layer.h"
#include "platform/test_seam.h"

namespace platform {

namespace {

constexpr std::size_t PENDING_LIMIT = 65536;

struct console_buffer {
  // A console takes characters: formatted bytes as U+0000..U+00FF, other text
  // as it is. Anything else takes bytes: formatted ones as they are, other
  // text as UTF-8.
  bool mode_known = false;
  bool console = false;
  std::string bytes;
  std::u16string text;
  std::string* captured = nullptr;
  std::u16string* captured_console = nullptr;
  unsigned long writes = 0;

  bool is_console() {
    if (!mode_known) {
      console = captured_console != nullptr || (captured == nullptr && standard_output_is_console());
      mode_known = true;
    }
    return console;
  }

  std::size_t pending() const { return bytes.size() + text.size(); }

  void flush() {
    if (pending() == 0) return;
    ++writes;
    if (captured_console != nullptr) {
      *captured_console += text;
    } else if (captured != nullptr) {
      *captured += bytes;
    } else if (console) {
      write_console_text(text.data(), text.size());
    } else {
      write_standard_output(bytes.data(), bytes.size());
    }
    bytes.clear();
    text.clear();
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

// Room for the limit and the largest text that can follow it, taken at once:
// grown step by step, the buffer would leave every smaller step behind it.
// Only the pages written to are ever in memory.
void make_room(std::string& pending) {
  if (pending.capacity() < 2 * PENDING_LIMIT) pending.reserve(2 * PENDING_LIMIT);
}

}  // namespace

void put_console_bytes(std::string_view bytes) {
  console_buffer& out = buffer();
  if (out.is_console()) {
    for (const char byte : bytes) out.text += static_cast<char16_t>(static_cast<unsigned char>(byte));
  } else {
    make_room(out.bytes);
    out.bytes += bytes;
  }
  out.written();
}

void put_console_text(std::u16string_view text) {
  console_buffer& out = buffer();
  if (out.is_console()) {
    out.text += text;
  } else {
    make_room(out.bytes);
    append_utf8(out.bytes, text);
  }
  out.written();
}

void flush_console() { buffer().flush(); }

namespace {

// Whatever waits goes out first, as it would have without the capture.
void capture(std::string* bytes, std::u16string* text) {
  console_buffer& out = buffer();
  out.flush();
  out.captured = bytes;
  out.captured_console = text;
  out.mode_known = false;
}

}  // namespace

namespace test_seam {

void capture_console(std::string* into) { capture(into, nullptr); }

void capture_console_text(std::u16string* into) { capture(nullptr, into); }

unsigned long console_writes() { return buffer().writes; }

}  // namespace test_seam

}  // namespace platform
