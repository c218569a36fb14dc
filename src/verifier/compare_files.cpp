#include "verifier/compare_files.h"

#include <algorithm>
#include <vector>

#include "output/print_console.h"
#include "platform/platform.h"
#include "verifier/size_context.h"

namespace {

platform::HANDLE open_for_compare(const std::u16string& path) {
  return platform::CreateFileW(path.c_str(), platform::GENERIC_READ, 0, nullptr, platform::OPEN_EXISTING,
                               platform::FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The message is made once per path and written as it is every other time.
const platform::console_text& unopened_text(file_record& record) {
  if (!record.unopened_text)
    record.unopened_text = std::make_unique<platform::console_text>(u"cannot open file " + record.path() + u"\n");
  return *record.unopened_text;
}

void name_unopened(file_record& record) { print_console(unopened_text(record)); }

// Two names of one file, as earlier opens found them: the second cannot be
// opened while the first is held.
bool other_name_of(const file_knowledge& k1, const file_knowledge& k2) {
  return k1.opened && (k2.opened || k2.held_under_other_name) && k2.state.identity == k1.state.identity;
}

// The number of bytes a read of block `block` delivers from a file of the
// given length.
std::uint32_t block_length(std::uint64_t length, std::uint64_t block) {
  const std::uint64_t start = block * BUF_SIZE;
  if (length <= start) return 0;
  return length - start < BUF_SIZE ? static_cast<std::uint32_t>(length - start) : BUF_SIZE;
}

// What reading would have written for a pair whose outcome is known: the
// progress text of every block up to the one where it stops.
void replay(const file_knowledge& k1, const file_knowledge& k2, const known_outcome& known, std::uint64_t size,
            progress_texts& progress) {
  std::uint64_t total = 0;
  for (std::uint64_t block = 0; block <= known.block; ++block) {
    const std::uint32_t red1 = block_length(k1.state.length, block);
    if (red1 != block_length(k2.state.length, block)) return;
    total += red1;
    progress.write(total, size);
  }
}

// A read that comes short, or a file's end that holds more bytes than its
// length, both mean the file is not what its open found.
enum class read_result { read, failed, not_as_long };

// The last read of a file (`to_end`) asks for one byte more than is left of
// its length, in the same call: a length is only a claim, and a file whose
// bytes run past it is not the file its length describes. The buffer has
// room for that byte.
read_result read_segment(platform::HANDLE h, void* buffer, std::uint32_t length, bool to_end = false) {
  platform::DWORD red = 0;
  if (platform::ReadFile(h, buffer, length + (to_end ? 1 : 0), &red, nullptr) == platform::FALSE)
    return read_result::failed;
  return red == length ? read_result::read : read_result::not_as_long;
}

bool seek_to(platform::HANDLE h, std::uint64_t offset) {
  platform::LONG high = static_cast<platform::LONG>(offset >> 32);
  return platform::SetFilePointer(h, static_cast<platform::LONG>(offset & 0xFFFFFFFF), &high, platform::FILE_BEGIN) !=
         platform::INVALID_SET_FILE_POINTER;
}

// Whether no other program holds the file locked; if so, it is locked now.
bool lock_whole(platform::HANDLE h) { return platform::LockFile(h, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF) != platform::FALSE; }

void unlock_whole(platform::HANDLE h) { platform::UnlockFile(h, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF); }

// Other files of the group, read in step with the reference while they go
// equal with it. They write nothing and decide nothing of their own
// comparison but what their bytes prove: one read to its end, equal with the
// reference from its first byte on, is a copy of it.
struct companion {
  platform::HANDLE handle;
  file_record* record;
  // Its last segment is read, and the read found nothing after it.
  bool at_end = false;
};

constexpr std::size_t COMPANIONS = 32;

// Runs of other names shorter than this are named one by one.
constexpr std::size_t RUN_KEPT_FROM = 16;

// Both files of a real comparison, open without sharing, and the companions
// read alongside.
struct open_pair {
  file_record& r1;
  file_record& r2;
  platform::HANDLE h1;
  platform::HANDLE h2;
  unsigned char* buf1;
  unsigned char* buf2;
  file_knowledge& k1;
  file_knowledge& k2;
  size_context& context;
  equal_classes& classes;
  std::vector<companion>& companions;
  // The reference's next segment to read.
  std::uint64_t next_segment = 0;
  // Whether the companions are read from their first byte: not while the
  // blocks skipped at the start are not read.
  bool companions_from_start = true;
};

// What a segment of the reference, already learnt, and the same segment of
// another file prove: equal bytes share the digest and the class, which
// spares hashing them again. False when they differ.
bool learn_against(open_pair& p, file_knowledge& other, std::uint64_t index, const unsigned char* bytes,
                   std::uint32_t length) {
  if (platform::memcmp(p.buf1, bytes, length) != 0) {
    learn_segment(p.classes, other, index, bytes, length);
    return false;
  }
  learn_same_segment(p.classes, other, p.k1, index);
  return true;
}

void open_companions(open_pair& p, const std::vector<file_record*>& others, std::uint64_t skipped_blocks) {
  p.companions.reserve(others.size());
  for (file_record* other : others) {
    const platform::HANDLE h = open_for_compare(other->path());
    file_state state;
    if (h == platform::INVALID_HANDLE_VALUE || !state_of(h, state)) {
      other->known.open_failed = true;
      if (h != platform::INVALID_HANDLE_VALUE) platform::CloseHandle(h);
      continue;
    }
    opened_as(other->known, state);
    // Of another length, its comparison is decided by the lengths. Read from
    // where the reference is read, it must be known equal with it up to there.
    if (state.length != p.k1.state.length ||
        (skipped_blocks > 0 && (known_equal_blocks(p.classes, p.k1, other->known) < skipped_blocks ||
                                !seek_to(h, skipped_blocks * BUF_SIZE)))) {
      done_reading(other->known);
      platform::CloseHandle(h);
      continue;
    }
    p.companions.push_back(companion{h, other});
  }
}

// Whether the file is as its open found it; if not, what was read of it no
// longer holds.
bool unchanged_since_open(platform::HANDLE h, file_knowledge& k) {
  file_state now;
  if (state_of(h, now) && now.length == k.state.length && now.change_time == k.state.change_time) return true;
  k.opened = false;
  return false;
}

void drop_companion(open_pair& p, std::size_t at, bool changed) {
  file_knowledge& k = p.companions[at].record->known;
  if (changed) k.opened = false;
  done_reading(k);
  platform::CloseHandle(p.companions[at].handle);
  p.companions[at] = p.companions.back();
  p.companions.pop_back();
}

// The reference's segment `index` is in buf1, and the pair is done with buf2:
// each companion's segment is read into it in turn. The last is read to the
// companion's end, as the reference's is.
void read_companions(open_pair& p, std::uint64_t index, std::uint32_t length, bool last) {
  for (std::size_t at = 0; at < p.companions.size();) {
    file_knowledge& k = p.companions[at].record->known;
    if (known_different(p.k1, k, index)) {
      drop_companion(p, at, false);
      continue;
    }
    if (read_segment(p.companions[at].handle, p.buf2, length, last) != read_result::read) {
      drop_companion(p, at, true);
      continue;
    }
    if (!learn_against(p, k, index, p.buf2, length)) {
      drop_companion(p, at, false);
      continue;
    }
    p.companions[at].at_end = last;
    ++at;
  }
}

// Every companion still in step has gone equal with the reference through
// the whole block.
void companions_equal_through(open_pair& p, std::uint64_t block) {
  for (const companion& c : p.companions) learn_equal_block(p.classes, p.k1, c.record->known, block);
}

// The companions read whole, in step with the reference, are its copies if
// no other program holds them and none has changed since it was opened,
// while the reference is held and unchanged too: their bytes bear it out at
// this moment. Their own comparisons are then known; the others go on being
// read alongside. The reference is held by the pair already when it is
// found a copy; otherwise it is asked for here, and its being held elsewhere
// is left for its own comparisons to name.
void prove_companions(open_pair& p, bool reference_held) {
  if (!p.companions_from_start ||
      std::none_of(p.companions.begin(), p.companions.end(), [](const companion& c) { return c.at_end; }))
    return;
  if (!reference_held) {
    if (!lock_whole(p.h1)) return;
    if (!unchanged_since_open(p.h1, p.k1)) {
      unlock_whole(p.h1);
      return;
    }
  }
  for (std::size_t at = 0; at < p.companions.size();) {
    const companion& c = p.companions[at];
    if (!c.at_end || !lock_whole(c.handle)) {
      ++at;
      continue;
    }
    const bool unchanged = unchanged_since_open(c.handle, c.record->known);
    unlock_whole(c.handle);
    if (unchanged) p.context.proven(*c.record);
    drop_companion(p, at, false);
  }
  if (!reference_held) unlock_whole(p.h1);
}

// The pair has parted: the reference is read on for the companions still
// equal with it, up to their own differences, so that their comparisons are
// decided without reading the same beginning again.
void finish_companions(open_pair& p) {
  for (std::uint64_t index = p.next_segment; !p.companions.empty(); ++index) {
    const segment_span span = segment_at(index, p.k1.state.length);
    if (span.length == 0) break;
    const bool last = segment_at(index + 1, p.k1.state.length).length == 0;
    if (read_segment(p.h1, p.buf1, span.length, last) != read_result::read) return;
    learn_segment(p.classes, p.k1, index, p.buf1, span.length);
    read_companions(p, index, span.length, last);
    if ((index + 1) % SEGMENTS_PER_BLOCK == 0 || last) companions_equal_through(p, index / SEGMENTS_PER_BLOCK);
  }
  prove_companions(p, false);
}

void close_companions(open_pair& p) {
  while (!p.companions.empty()) {
    unchanged_since_open(p.companions.back().handle, p.companions.back().record->known);
    drop_companion(p, p.companions.size() - 1, false);
  }
}

enum class block_result { equal, different, failed };

// Whether the file, open without sharing, is held by no other program. Its
// open does not ask where other programs keep out by locks alone: the lock
// is asked for only when the bytes are found equal, once per copy, and a
// file another program holds is named as if it could not be opened.
bool held_by_this_run(platform::HANDLE h, file_record& record) {
  if (lock_whole(h)) return true;
  name_unopened(record);
  record.known.opened = false;
  return false;
}

// The next segment of both files, into buf1 and buf2; the last one is read
// to the files' ends. A read error is named; a read that comes short, or an
// end that comes late, means the file changed while it was compared or is
// not as long as it says.
bool read_pair(open_pair& p, std::uint32_t length, bool last) {
  const read_result r1 = read_segment(p.h1, p.buf1, length, last);
  if (r1 == read_result::failed) {
    print_console(u"cannot read file " + p.r1.path() + u"\n");
    return false;
  }
  const read_result r2 = r1 == read_result::read ? read_segment(p.h2, p.buf2, length, last) : r1;
  if (r2 == read_result::failed) {
    print_console(u"cannot read file " + p.r2.path() + u"\n");
    return false;
  }
  return r2 == read_result::read;
}

// Compares the segments of one block, stopping at the first that differs or
// is known to differ.
block_result compare_block(open_pair& p, std::uint64_t block) {
  for (std::uint64_t index = block * SEGMENTS_PER_BLOCK; index < (block + 1) * SEGMENTS_PER_BLOCK; ++index) {
    const segment_span span = segment_at(index, p.k1.state.length);
    if (span.length == 0) {
      // Files of no length are read too: their ends must come at once.
      if (index == 0 && !read_pair(p, 0, true)) return block_result::failed;
      break;
    }
    if (known_different(p.k1, p.k2, index)) return block_result::different;
    const bool last = segment_at(index + 1, p.k1.state.length).length == 0;
    if (!read_pair(p, span.length, last)) return block_result::failed;
    p.next_segment = index + 1;
    learn_segment(p.classes, p.k1, index, p.buf1, span.length);
    const bool equal = learn_against(p, p.k2, index, p.buf2, span.length);
    read_companions(p, index, span.length, last);
    if (!equal) return block_result::different;
  }
  learn_equal_block(p.classes, p.k1, p.k2, block);
  companions_equal_through(p, block);
  return block_result::equal;
}

// The blocks known equal at the start of the pair are not read first: past
// them a difference is found without them. Both files start after them.
// Only as far as every file to be read alongside is known equal with the
// reference too: one that is not would have to be read apart.
std::uint64_t skip_known_equal(open_pair& p, const std::vector<file_record*>& others) {
  std::uint64_t blocks = known_equal_blocks(p.classes, p.k1, p.k2);
  for (const file_record* other : others) {
    if (blocks == 0) break;
    blocks = std::min(blocks, known_equal_blocks(p.classes, p.k1, other->known));
  }
  if (blocks == 0) return 0;
  if (seek_to(p.h1, blocks * BUF_SIZE) && seek_to(p.h2, blocks * BUF_SIZE)) {
    p.companions_from_start = false;
    return blocks;
  }
  seek_to(p.h1, 0);
  seek_to(p.h2, 0);
  return 0;
}

// A pair found equal after the blocks it skipped is a copy only once those
// are read too, in this comparison; so are the companions still in step.
// Known equal, a companion whose bytes there differ now has changed.
block_result compare_skipped(open_pair& p, std::uint64_t blocks) {
  if (!seek_to(p.h1, 0) || !seek_to(p.h2, 0)) return block_result::failed;
  for (std::size_t at = 0; at < p.companions.size();) {
    if (seek_to(p.companions[at].handle, 0)) {
      ++at;
    } else {
      drop_companion(p, at, false);
    }
  }
  for (std::uint64_t index = 0; index < blocks * SEGMENTS_PER_BLOCK; ++index) {
    const std::uint32_t length = segment_at(index, p.k1.state.length).length;
    if (!read_pair(p, length, false)) return block_result::failed;
    if (platform::memcmp(p.buf1, p.buf2, length) != 0) return block_result::different;
    for (std::size_t at = 0; at < p.companions.size();) {
      if (read_segment(p.companions[at].handle, p.buf2, length) == read_result::read &&
          platform::memcmp(p.buf1, p.buf2, length) == 0) {
        ++at;
      } else {
        drop_companion(p, at, true);
      }
    }
  }
  p.companions_from_start = true;
  return block_result::equal;
}

// Both files open without sharing: reads them in step, block by block, as
// far as they are equal and not known to differ.
bool read_and_compare(open_pair& p, std::uint64_t size, std::uint64_t skipped, progress_texts& progress) {
  std::uint64_t total = 0;
  p.next_segment = skipped * SEGMENTS_PER_BLOCK;
  for (std::uint64_t block = 0;; ++block) {
    const std::uint32_t red1 = block_length(p.k1.state.length, block);
    if (red1 != block_length(p.k2.state.length, block)) return false;
    total += red1;
    progress.write(total, size);
    if (block < skipped) continue;
    const block_result r = compare_block(p, block);
    if (r == block_result::failed) {
      p.k1.opened = p.k2.opened = false;
      return false;
    }
    if (r == block_result::different) return false;
    if (red1 != BUF_SIZE) break;
  }
  if (skipped > 0) {
    const block_result r = compare_skipped(p, skipped);
    if (r != block_result::equal) {
      if (r == block_result::failed) p.k1.opened = p.k2.opened = false;
      return false;
    }
  }
  // A copy is reported only for files that no other program holds, and for
  // bytes that both held at one moment.
  if (!held_by_this_run(p.h1, p.r1)) return false;
  const bool second_held = held_by_this_run(p.h2, p.r2);
  const bool first_unchanged = unchanged_since_open(p.h1, p.k1);
  const bool copy = second_held && unchanged_since_open(p.h2, p.k2) && first_unchanged;
  if (first_unchanged) prove_companions(p, true);
  if (second_held) unlock_whole(p.h2);
  unlock_whole(p.h1);
  return copy;
}

// What a comparison holds, let go of however it ends: memory that runs out
// in the middle of it ends the run, which leaves nothing open behind.
struct held_for_compare {
  platform::HANDLE h1 = platform::INVALID_HANDLE_VALUE;
  platform::HANDLE h2 = platform::INVALID_HANDLE_VALUE;
  unsigned char* buf1 = nullptr;
  unsigned char* buf2 = nullptr;
  std::vector<companion> companions;

  held_for_compare() = default;
  held_for_compare(const held_for_compare&) = delete;
  held_for_compare& operator=(const held_for_compare&) = delete;
  ~held_for_compare() {
    for (const companion& c : companions) platform::CloseHandle(c.handle);
    platform::free(buf1);
    platform::free(buf2);
    if (h1 != platform::INVALID_HANDLE_VALUE) platform::CloseHandle(h1);
    if (h2 != platform::INVALID_HANDLE_VALUE) platform::CloseHandle(h2);
  }
};

// Out of line: a pair decided by what is known never sets up what an open
// needs (20,000 different files of one size: 1.28 s to 1.16 s).
[[gnu::noinline]] bool open_and_compare(file_record& r1, file_record& r2, std::uint64_t size, size_context& context) {
  file_knowledge& k1 = r1.known;
  file_knowledge& k2 = r2.known;
  context.opening_files();
  held_for_compare held;
  held.h1 = open_for_compare(r1.path());
  held.h2 = open_for_compare(r2.path());
  // A segment and the byte that tells whether a file ends after it.
  held.buf1 = static_cast<unsigned char*>(platform::malloc(SEGMENT_MAX + 1));
  held.buf2 = static_cast<unsigned char*>(platform::malloc(SEGMENT_MAX + 1));
  const platform::HANDLE h1 = held.h1;
  const platform::HANDLE h2 = held.h2;

  if (h1 == platform::INVALID_HANDLE_VALUE) {
    name_unopened(r1);
    k1.opened = false;
    k1.open_failed = true;
    return false;
  }
  file_state s1;
  const bool s1_known = state_of(h1, s1);
  if (h2 == platform::INVALID_HANDLE_VALUE) {
    name_unopened(r2);
    // Held by this very comparison: another name of the first file, which
    // every later comparison with that file can name without trying.
    file_identity other;
    k2.opened = false;
    k2.open_failed = true;
    k2.held_under_other_name = s1_known && file_identity_of(r2.path().c_str(), other) && other == s1.identity;
    if (k2.held_under_other_name) k2.state.identity = other;
    if (s1_known && !opened_as(k1, s1)) context.reference_changed();
    return false;
  }
  if (held.buf1 == nullptr || held.buf2 == nullptr) {
    print_console(u"not enough memory to compare files\n");
    return false;
  }
  file_state s2;
  if (!s1_known || !state_of(h2, s2)) {
    print_console(u"cannot read file " + (s1_known ? r2.path() : r1.path()) + u"\n");
    k1.opened = k2.opened = false;
    return false;
  }
  // What was proven with the reference holds only while it is as it was.
  if (!opened_as(k1, s1)) context.reference_changed();
  opened_as(k2, s2);
  open_pair pair{r1, r2, h1, h2, held.buf1, held.buf2, k1, k2, context, context.classes(), held.companions};
  const std::vector<file_record*> others = context.undecided(&r2, COMPANIONS);
  const std::uint64_t skipped = skip_known_equal(pair, others);
  open_companions(pair, others, skipped);
  const bool result = read_and_compare(pair, size, skipped, context.progress());
  if (!result && pair.k1.opened && pair.k2.opened) finish_companions(pair);
  close_companions(pair);
  done_reading(k1);
  done_reading(k2);
  return result;
}

}  // namespace

bool compare_files(file_record& record1, file_record& record2, std::uint64_t size, size_context& context) {
  file_knowledge& k1 = record1.known;
  file_knowledge& k2 = record2.known;
  // What earlier reads decide needs no open: the two names of one file, and a
  // pair known to differ. A path that last failed to open is opened again.
  if (k1.opened) {
    // A copy's comparison reads every block, to the one its end lies in.
    if (context.is_proven(record2)) {
      replay(k1, k2, known_outcome{true, k2.state.length / BUF_SIZE}, size, context.progress());
      return true;
    }
    if (other_name_of(k1, k2)) {
      name_unopened(record2);
      return false;
    }
    if (first_blocks_differ(k1, k2)) {
      context.progress().write(block_length(k1.state.length, 0), size);
      return false;
    }
    const known_outcome known = decide(context.classes(), k1, k2);
    if (known.decided) {
      replay(k1, k2, known, size, context.progress());
      return false;
    }
  }
  return open_and_compare(record1, record2, size, context);
}

std::uint32_t name_other_names(const file_record& reference, size_context& context, std::uint32_t at) {
  // Most records visited are not: nothing more is asked of them.
  if (at == size_context::END || !other_name_of(reference.known, context[at].known)) return at;
  named_run& kept = context.named();
  if (const std::uint32_t last = kept.write_unchanged_rest(at, reference.known, context.changes());
      last != size_context::END)
    return context.after(last);
  std::size_t count = 0;
  std::uint32_t last = at;
  std::uint32_t end = at;
  for (; end != size_context::END && other_name_of(reference.known, context[end].known); end = context.after(end)) {
    last = end;
    ++count;
  }
  if (kept.write_rest(at, count, last, context.changes())) return end;
  // A long run is kept for the references that come before the rest of it.
  if (count < RUN_KEPT_FROM) {
    for (std::uint32_t r = at; r != end; r = context.after(r)) name_unopened(context[r]);
    return end;
  }
  std::vector<std::uint32_t> records;
  records.reserve(count);
  platform::console_run texts;
  for (std::uint32_t r = at; r != end; r = context.after(r)) {
    records.push_back(r);
    texts.add(unopened_text(context[r]));
  }
  kept.keep(reference.known.state.identity, std::move(records), std::move(texts), context.changes());
  kept.write_rest(at, count, last, context.changes());
  return end;
}
