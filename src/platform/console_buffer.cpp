// Console text waits in one buffer and goes out in few writes: when 64 KiB
// are pending (to a file or a pipe, the console's thread writes them while
// the program goes on), when the program has waited on the file system for
// a moment (the console's thread writes it then), and at the end of the
// run. Both channels append to it, so their texts keep their order. A text
// that follows itself many times over (a comparison's progress) is counted,
// and copied out only when something else comes. On a screen (a terminal, a
// console), a line that the next one covers whole is not drawn, and what
// waits is drawn at most every thirtieth of a second, and at the latest a
// thirtieth of a second after it came, also while the program waits (the
// console's thread draws it then). The screen shows what the whole stream
// would, at a human rate.
//
// The buffer is standard output's, as a C library's stream buffer is: one
// for the process, appended to by the program's thread alone. The console's
// thread belongs to the console_drawer that the run makes; the buffer knows
// only whether there is one.
#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/layer.h"
#include "platform/screen_lines.h"

namespace platform {

namespace {

constexpr std::size_t PENDING_LIMIT = 65536;
// Pieces handed to the console's thread and not written yet, at most, and
// of them pieces with buffered bytes (a mebibyte, mostly): the program's
// thread waits for it beyond. Pieces of bytes held elsewhere take no memory,
// and a run that makes many of them at once (a pass of a large group) must
// not wait for the console's thread while it reads the files of the next.
constexpr std::size_t SENT_AT_MOST = 64;
constexpr std::size_t BUFFERS_SENT_AT_MOST = 16;
// Bytes that wait before bytes held elsewhere, up to this many, are copied
// into the piece rather than handed over with their buffer.
constexpr std::size_t COPIED_BEFORE_AT_MOST = 4096;
// Bytes that repeat go out in writes of a mebibyte and a little more.
constexpr std::size_t REPEATED_WRITE = std::size_t{1} << 20;
// The console's thread writes the pieces waiting together, up to about
// this many bytes: the program's thread gets each back soon after.
constexpr std::size_t GATHERED_AT_MOST = std::size_t{1} << 20;
// Bytes held elsewhere (the copies of a repeated text, the rest of a run of
// texts) from this many on are written from where they are, after what
// waits, rather than copied into the buffer.
constexpr std::size_t WRITTEN_IN_PLACE_FROM = 16384;
constexpr std::chrono::milliseconds DRAWN_AT_MOST_EVERY(33);
// How often the watcher looks whether the program is still in the wait it
// found it in: what waits is written 50 to 100 ms into a wait.
constexpr std::chrono::milliseconds WAITS_WATCHED_EVERY(50);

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
  char* data() { return data_.get(); }
  std::size_t size() const { return used_; }
  void clear() { used_ = 0; }
  void shorten_to(std::size_t n) { used_ = n; }
  // The first n bytes went out: the rest moves to the front.
  void drop_front(std::size_t n) {
    std::memmove(data_.get(), data_.get() + n, used_ - n);
    used_ -= n;
  }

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
  // The columns of the screen standard output is, or 0 when it is none.
  std::size_t screen_width = 0;
  // Bytes for anything but a screen or a console.
  bool plain = false;
  // Bytes for a device that takes them at no cost, where handing them to the
  // console's thread would cost more than writing them.
  bool free_device = false;
  screen_lines<char> byte_rows;
  screen_lines<char16_t> text_rows;
  std::chrono::steady_clock::time_point last_drawn;
  // The last bytes appended are a line that their repeat covers whole.
  bool last_covered_by_repeat = false;
  // Guards the whole buffer while the console's thread may touch it: on a
  // screen always, for the program's thread and that thread take turns.
  // Elsewhere the console's thread touches the buffer only while the
  // program's thread waits on the file system (`waiting`), and that thread
  // appends to it only outside its waits, so its appends need no turn; a
  // debug build checks it. Also guards the mode (its fields above) while the
  // console's thread lives, and `waits` and `drawer_stops`.
  std::mutex turn;
  std::condition_variable drawer_wake;
  bool drawer_stops = false;
  bool has_drawer = false;
  std::atomic<bool> waiting = false;
  std::uint64_t waits = 0;
  // Elsewhere than on a screen or a console, full buffers are handed to the
  // console's thread, which writes them in order while the program's thread
  // goes on: `sent_count` pieces from `sent_first` on, in a ring. A piece
  // holds a buffer, bytes of `copies` (which do not change while it waits)
  // or bytes it holds itself, or a buffer followed by such bytes. Written
  // buffers wait among the `spare` ones to be taken again, so that no more
  // of them are ever made than the ring holds at once.
  // The positions, `sent_buffers` (the ring's pieces with a buffer) and the
  // spare buffers are under `turn`; a piece in the ring is the console's
  // thread's alone until it is written. Nothing here takes memory before it
  // is used, nor on the console's thread.
  struct sent_piece {
    pending_bytes bytes;
    // Or, where few bytes wait before `after`, a copy of them.
    std::string few;
    // Written after `bytes`: some of the copies, or bytes that `holder`
    // keeps as they are.
    std::string_view after;
    std::shared_ptr<const std::string> holder;
  };
  std::array<sent_piece, SENT_AT_MOST> sent;
  std::size_t sent_first = 0;
  std::size_t sent_count = 0;
  std::size_t sent_buffers = 0;
  std::array<pending_bytes, BUFFERS_SENT_AT_MOST> spare;
  std::size_t spare_count = 0;
  std::condition_variable sent_written;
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
  // Copies of `copies_of`, up to a large write's worth, kept while the same
  // bytes repeat: they are copied once however often they go out.
  std::string copies;
  std::string copies_of;

  bool is_console() {
    if (!mode_known || hooks::console_changed()) settle_mode();
    return console;
  }

  // What standard output is; the test build may change it at any time.
  void settle_mode() {
    const std::lock_guard<std::mutex> guard(turn);
    const console_taken taken_as = hooks::console_taken_as();
    const bool taken = taken_as != console_taken::not_at_all;
    console = taken_as == console_taken::as_text || (!taken && standard_output_is_console());
    screen_width = taken ? 0 : standard_output_screen_width();
    plain = !console && screen_width == 0;
    free_device = plain && !taken && standard_output_is_device();
    byte_rows = screen_lines<char>(screen_width);
    text_rows = screen_lines<char16_t>(screen_width);
    mode_known = true;
  }

  // The console's thread: on a screen it draws late, elsewhere it writes
  // what is handed to it and watches the waits. What was handed to it is
  // written before it stops.
  void serve() {
    std::unique_lock<std::mutex> guard(turn);
    std::uint64_t seen = 0;
    for (;;) {
      drawer_wake.wait_for(guard, screen_width != 0 ? DRAWN_AT_MOST_EVERY : WAITS_WATCHED_EVERY,
                           [this] { return drawer_stops || sent_count > 0; });
      write_sent(guard);
      if (drawer_stops) break;
      if (screen_width != 0) {
        draw_late();
      } else {
        watch_waits(seen);
      }
    }
  }

  // On the console's thread, the turn held but for the writes themselves:
  // every piece waiting, in one write where the system takes several parts.
  void write_sent(std::unique_lock<std::mutex>& guard) {
    std::array<std::string_view, 3 * SENT_AT_MOST> parts;
    while (sent_count > 0) {
      std::size_t pieces = 0;
      std::size_t count = 0;
      for (std::size_t size = 0; pieces < sent_count && size < GATHERED_AT_MOST; ++pieces) {
        const sent_piece& piece = sent[(sent_first + pieces) % SENT_AT_MOST];
        if (piece.bytes.size() > 0) parts[count++] = std::string_view(piece.bytes.data(), piece.bytes.size());
        if (!piece.few.empty()) parts[count++] = piece.few;
        if (!piece.after.empty()) parts[count++] = piece.after;
        size += piece.bytes.size() + piece.few.size() + piece.after.size();
      }
      guard.unlock();
      write_parts(parts.data(), count);
      for (std::size_t at = 0; at < pieces; ++at) {
        sent_piece& piece = sent[(sent_first + at) % SENT_AT_MOST];
        piece.few.clear();
        piece.after = {};
        piece.holder.reset();
      }
      guard.lock();
      for (std::size_t at = 0; at < pieces; ++at) give_back(sent[(sent_first + at) % SENT_AT_MOST].bytes);
      sent_first = (sent_first + pieces) % SENT_AT_MOST;
      sent_count -= pieces;
      sent_written.notify_all();
    }
  }

  // On the program's thread: what waits goes to the console's thread, where
  // there is one and bytes go out; out at once otherwise.
  bool sends() const { return has_drawer && plain && !free_device; }

  void send_pending() {
    if (!sends()) {
      write_pending();
      return;
    }
    if (bytes.size() == 0) return;
    hand_over({}, nullptr);
  }

  // What waits, then `after`, which `holder`, if any, keeps as it is (or
  // else the copies).
  void send_then(std::string_view after, std::shared_ptr<const std::string> holder) {
    if (!sends()) {
      write_then(after);
      return;
    }
    hand_over(after, std::move(holder));
  }

  // The buffer, if anything waits in it, and `after` go to the console's
  // thread as one piece; a written buffer, or one not used yet, takes the
  // buffer's place. A few bytes before `after` are copied instead.
  void hand_over(std::string_view after, std::shared_ptr<const std::string> holder) {
    const bool copied = !after.empty() && bytes.size() <= COPIED_BEFORE_AT_MOST;
    const bool with_buffer = bytes.size() > 0 && !copied;
    std::unique_lock<std::mutex> guard(turn);
    sent_written.wait(guard, [this, with_buffer] {
      return sent_count < SENT_AT_MOST && (!with_buffer || sent_buffers < BUFFERS_SENT_AT_MOST);
    });
    sent_piece& piece = sent[(sent_first + sent_count) % SENT_AT_MOST];
    if (with_buffer) {
      std::swap(bytes, piece.bytes);
      if (spare_count > 0) std::swap(bytes, spare[--spare_count]);
      ++sent_buffers;
    } else if (copied) {
      piece.few.assign(bytes.data(), bytes.size());
      bytes.clear();
    }
    piece.after = after;
    piece.holder = std::move(holder);
    ++sent_count;
    drawer_wake.notify_one();
  }

  // A written piece's buffer, if it had one, waits to be taken again; the
  // piece is left with none.
  void give_back(pending_bytes& written) {
    if (written.size() == 0) return;
    written.clear();
    std::swap(written, spare[spare_count++]);
    --sent_buffers;
  }

  // On the program's thread, before it writes anything itself: what it
  // handed over is written.
  void wait_for_sent() {
    if (!has_drawer) return;
    std::unique_lock<std::mutex> guard(turn);
    sent_written.wait(guard, [this] { return sent_count == 0; });
  }

  // What waits goes out when the program is found in the same wait twice,
  // a watch apart: a run stuck on the file system shows what came before.
  void watch_waits(std::uint64_t& seen) {
    if (!waiting || waits != seen) {
      seen = waits;
      return;
    }
    settle(true);
    write_pending();
  }

  void wait_begins() {
    if (!mode_known) is_console();
    if (screen_width != 0) {
      flush();
      return;
    }
    const std::lock_guard<std::mutex> guard(turn);
    waiting = true;
    ++waits;
  }

  void wait_ends() {
    if (screen_width != 0) return;
    const std::lock_guard<std::mutex> guard(turn);
    waiting = false;
  }

  // Where the program's thread appends without the turn.
  void appends_unguarded() const { assert(!waiting || !has_drawer); }

  std::unique_lock<std::mutex> turn_on_screen() {
    return screen_width == 0 ? std::unique_lock<std::mutex>() : std::unique_lock<std::mutex>(turn);
  }

  // What waits goes out once it has waited a thirtieth of a second since the
  // last drawing, whatever the program's thread does meanwhile.
  void draw_late() {
    if (pending() == 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_drawn < DRAWN_AT_MOST_EVERY) return;
    draw_all(now);
  }

  void draw_all(std::chrono::steady_clock::time_point now) {
    const std::size_t waiting = pending();
    write_pending();
    text_rows.written(waiting);
    byte_rows.written(waiting);
    last_drawn = now;
  }

  bool is_plain() {
    is_console();
    return plain;
  }

  // On a screen, what was appended from `from` on may cover a line before it.
  void drawn_over(std::size_t from) {
    if (screen_width == 0) return;
    if (console) {
      text.resize(text_rows.appended(text.data(), from, text.size()));
    } else {
      bytes.shorten_to(byte_rows.appended(bytes.data(), from, bytes.size()));
    }
  }

  std::size_t pending() const { return bytes.size() + text.size(); }

  // Once every 64 KiB: out of the way of the texts that only append.
  [[gnu::noinline]] void flush() {
    settle();
    if (screen_width == 0) {
      send_pending();
    } else {
      const std::unique_lock<std::mutex> guard(turn);
      draw();
    }
  }

  // On a screen, what waits is drawn at most every thirtieth of a second:
  // here, before a wait, when that long has passed; otherwise by the drawer.
  void draw() {
    const auto now = std::chrono::steady_clock::now();
    if (now - last_drawn >= DRAWN_AT_MOST_EVERY) draw_all(now);
  }

  void write_pending() {
    if (pending() == 0) return;
    if (!console) {
      write_bytes(bytes.data(), bytes.size());
    } else if (!hooks::took_console_text(text.data(), text.size())) {
      write_console_text(text.data(), text.size());
    }
    bytes.clear();
    text.clear();
  }

  void write_bytes(const char* data, std::size_t size) {
    if (!hooks::took_console_bytes(data, size)) write_standard_output(data, size);
  }

  // What waits, then `after`, written by this thread.
  void write_then(std::string_view after) {
    write_pending();
    write_bytes(after.data(), after.size());
  }

  void write_parts(const std::string_view* parts, std::size_t count) {
    std::size_t taken = 0;
    while (taken < count && hooks::took_console_bytes(parts[taken].data(), parts[taken].size())) ++taken;
    if (taken < count) write_standard_output(parts + taken, count - taken);
  }

  // The counted copies: a few go into the buffer as any text does; more are
  // copied once, up to a large write's worth, and written from there after
  // what waits, as often as they are needed, by the thread that settles them
  // (`by_drawer`: the console's, while the program's waits).
  void settle(bool by_drawer = false) {
    const std::size_t n = repeated.size();
    while (repeats > 0) {
      if (repeats > WRITTEN_IN_PLACE_FROM / n) {
        if (copies_of != repeated) {
          // Copies on their way out stay as they are.
          if (!by_drawer) wait_for_sent();
          make_copies(REPEATED_WRITE / n + 1);
        }
        const std::uint64_t held = copies.size() / n;
        for (; repeats > 0; repeats -= std::min(repeats, held)) {
          const std::string_view some(copies.data(), static_cast<std::size_t>(std::min(repeats, held)) * n);
          by_drawer ? write_then(some) : send_then(some, nullptr);
        }
        continue;
      }
      const std::uint64_t fit = (PENDING_LIMIT - std::min(bytes.size(), PENDING_LIMIT)) / n + 1;
      const std::uint64_t count = std::min(repeats, fit);
      bytes.append_copies(repeated.data(), n, static_cast<std::size_t>(count));
      repeats -= count;
      if (bytes.size() >= PENDING_LIMIT) by_drawer ? write_pending() : send_pending();
    }
  }

  void make_copies(std::uint64_t count) {
    copies_of = repeated;
    copies.resize(count * repeated.size());
    for (std::size_t at = 0; at < copies.size(); at += repeated.size())
      std::memcpy(copies.data() + at, repeated.data(), repeated.size());
  }

  // The same, where the turn is taken already on a screen.
  void written_on_screen() {
    if (pending() < PENDING_LIMIT) return;
    settle();
    if (screen_width == 0) {
      send_pending();
    } else {
      draw_all(std::chrono::steady_clock::now());
    }
  }

  ~console_buffer() {
    settle();
    write_pending();
  }
};

// Standard output's buffer, written to by every text: a plain object, with
// no guard to test. Its destruction at exit writes out the last texts, once
// the console's thread, if any, has ended with the run.
console_buffer standard_output;

console_buffer& buffer() { return standard_output; }

// Out of line: the bytes that only append keep a short path of their own
// (20,000 different files of one size: 1.55 s to 1.28 s).
[[gnu::noinline]] void put_bytes_to_console_or_make_room(console_buffer& out, std::string_view bytes) {
  const bool console = out.is_console();
  const std::unique_lock<std::mutex> guard = out.turn_on_screen();
  out.settle();
  out.last_data = nullptr;
  const std::size_t from = out.pending();
  if (console) {
    for (const char byte : bytes) out.text += static_cast<char16_t>(static_cast<unsigned char>(byte));
  } else {
    out.bytes.append(bytes.data(), bytes.size());
    out.last_data = bytes.data();
    out.last_size = bytes.size();
  }
  out.drawn_over(from);
  out.last_covered_by_repeat =
      !console && out.byte_rows.coverable_from(out.bytes.size()) + bytes.size() == out.bytes.size();
  out.written_on_screen();
}

}  // namespace

void put_console_bytes(std::string_view bytes) {
  console_buffer& out = buffer();
  // Bytes for anything but a console, with room for them and nothing
  // counted: most of them progress texts, millions of times.
  if (out.is_plain() && out.repeats == 0 && out.bytes.has_room(bytes.size())) {
    out.appends_unguarded();
    out.bytes.append_in_room(bytes.data(), bytes.size());
    out.last_data = bytes.data();
    out.last_size = bytes.size();
    if (out.bytes.size() >= PENDING_LIMIT) out.flush();
    return;
  }
  put_bytes_to_console_or_make_room(out, bytes);
}

void put_console_bytes_again(std::string_view bytes, std::uint64_t times) {
  console_buffer& out = buffer();
  for (; times > 0; --times) {
    if (bytes.data() != out.last_data || bytes.size() != out.last_size || out.is_console()) {
      put_console_bytes(bytes);
      continue;
    }
    if (out.is_plain()) {
      out.appends_unguarded();
      if (out.repeats == 0) out.repeated.assign(bytes);
      out.repeats += times;
      return;
    }
    // On a screen: the same line again, right after itself, covers it,
    // drawn or not.
    if (out.last_covered_by_repeat) return;
    put_console_bytes(bytes);
  }
}

void put_console_text(std::u16string_view text) {
  console_buffer& out = buffer();
  out.is_console();
  const std::unique_lock<std::mutex> guard = out.turn_on_screen();
  out.settle();
  out.last_data = nullptr;
  const std::size_t from = out.pending();
  if (out.is_console()) {
    out.text += text;
  } else {
    out.converted.clear();
    append_utf8(out.converted, text);
    out.bytes.append(out.converted.data(), out.converted.size());
  }
  out.drawn_over(from);
  out.last_covered_by_repeat = false;
  out.written_on_screen();
}

// Anything but a screen or a console takes the bytes as any other bytes.
void put_console_text(const console_text& text) {
  if (buffer().is_plain()) {
    put_console_bytes(text.bytes());
  } else {
    put_console_text(std::u16string_view(text.text()));
  }
}

void put_console_run(const console_run& run, std::size_t from) {
  console_buffer& out = buffer();
  if (out.is_plain()) {
    const std::string_view rest = run.bytes_from(from);
    if (rest.size() < WRITTEN_IN_PLACE_FROM) {
      put_console_bytes(rest);
      return;
    }
    out.appends_unguarded();
    out.settle();
    out.last_data = nullptr;
    out.send_then(rest, run.holder());
    return;
  }
  for (std::size_t at = from; at < run.size(); ++at) put_console_text(run.text(at));
}

const std::string& console_text::bytes() const {
  if (bytes_.empty()) append_utf8(bytes_, text_);
  return bytes_;
}

void console_wait_begins() { buffer().wait_begins(); }

void console_wait_ends() { buffer().wait_ends(); }

void flush_console() {
  buffer().flush();
  buffer().wait_for_sent();
}

// The mode is settled before the thread starts, so that it begins as it
// goes on: drawing on a screen, watching the waits elsewhere.
console_drawer::console_drawer() {
  console_buffer& out = buffer();
  out.is_console();
  {
    const std::lock_guard<std::mutex> guard(out.turn);
    out.drawer_stops = false;
    out.has_drawer = true;
  }
  const stops_held_off held;
  thread_ = std::thread([&out] { out.serve(); });
}

// What waits is left for the next drawing, or the end of the process.
console_drawer::~console_drawer() {
  console_buffer& out = buffer();
  {
    const std::lock_guard<std::mutex> guard(out.turn);
    out.drawer_stops = true;
    out.has_drawer = false;
  }
  out.drawer_wake.notify_one();
  thread_.join();
}

}  // namespace platform
