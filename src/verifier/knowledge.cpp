/*
 * Keeps, for the files compared within one size, the digests and equality classes of the segments
 * and blocks already read, and answers from them whether a pair is known to differ and where.
 * Reads feed learn_segment or learn_same_segment in file order, and add_segment sums up each block
 * once it is complete. decide and known_equal_blocks walk the blocks through known_block, which
 * tries digests first and union-find classes second. opened_as must run after every real open, so
 * that knowledge of a changed file is dropped before anything uses it.
 */
#include "verifier/knowledge.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// Size of segment 0 of each block; segment 1 runs from here to 64 KiB, so every later segment
// starts on a 64 KiB boundary within its block.
constexpr std::uint32_t FIRST_SEGMENT = 4096;

// Xors the word in, multiplies, then folds the high bits into the low ones, so half_of's result
// depends on every bit of the product.
std::uint64_t mix(std::uint64_t lane, std::uint64_t word) {
  lane ^= word;
  lane *= 0x9E3779B97F4A7C15ULL;
  return lane ^ (lane >> 31);
}

// memcpy reads eight bytes at any alignment without undefined behaviour.
std::uint64_t word_at(const unsigned char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// Folds a 64-bit digest into the 32 bits a known_piece keeps, using both halves.
std::uint32_t half_of(std::uint64_t digest) { return static_cast<std::uint32_t>(digest ^ (digest >> 32)); }

// A block's digest from those of its segments: different segment digests at
// any place give different inputs, so equal bytes always give equal digests.
std::uint32_t block_digest(const known_piece* segments, std::size_t count) {
  // Seeding with the count puts the number of segments, which is smaller for a file's last block,
  // into the digest.
  std::uint64_t lane = 0x452821E638D01377ULL ^ count;
  for (std::size_t i = 0; i < count; ++i) lane = mix(lane, segments[i].digest);
  return half_of(lane);
}

// A segment was added: when it completes its block, the block is summed up.
void add_segment(equal_classes& classes, file_knowledge& file, known_piece segment) {
  // The first segment learned creates the storage and records its digest beside the record, where
  // first_blocks_differ reads it.
  if (!file.read) {
    file.read = std::make_unique<read_pieces>();
    file.first_known = true;
    file.first_digest = segment.digest;
  }
  read_pieces& read = *file.read;
  read.segments.push_back(segment);
  const std::size_t known = read.segments.size();
  const std::size_t block_start = read.blocks.size() * SEGMENTS_PER_BLOCK;
  // A block is complete with SEGMENTS_PER_BLOCK segments, or when the next segment has length zero
  // because the file ends. Example: a 5000-byte file completes block 0 after two segments, since
  // segment 2 would start at 65536.
  if (known - block_start != SEGMENTS_PER_BLOCK && segment_at(known, file.state.length).length != 0) return;
  read.blocks.push_back(
      known_piece{block_digest(read.segments.data() + block_start, known - block_start), classes.fresh()});
  if (read.blocks.size() == 1) {
    file.first_block_known = true;
    file.first_block_digest = read.blocks[0].digest;
  }
}

// Unknown pieces never count as different; only two known digests that disagree do.
bool pieces_differ(std::span<const known_piece> a, std::span<const known_piece> b, std::uint64_t index) {
  return index < a.size() && index < b.size() && a[index].digest != b[index].digest;
}

// Both pieces must be known and share a class root; equal digests alone prove nothing.
bool pieces_equal(equal_classes& classes, std::span<const known_piece> a, std::span<const known_piece> b,
                  std::uint64_t index) {
  return index < a.size() && index < b.size() && classes.root(a[index].class_id) == classes.root(b[index].class_id);
}

enum class block_knowledge { equal, different, unknown };

// What is known of one block of two files of equal length there: a digest
// that differs anywhere in it decides it, as reading would stop there; a
// block whose every segment is proven equal is joined as a whole, so that it
// is one step the next time.
block_knowledge known_block(equal_classes& classes, const file_knowledge& a, const file_knowledge& b,
                            std::uint64_t block) {
  // Precondition: a and b have the same length within this block, so a's segment layout also holds
  // for b.
  if (pieces_differ(a.blocks(), b.blocks(), block)) return block_knowledge::different;
  if (pieces_equal(classes, a.blocks(), b.blocks(), block)) return block_knowledge::equal;
  const std::uint64_t first = block * SEGMENTS_PER_BLOCK;
  bool proven = true;
  for (std::uint64_t index = first; index < first + SEGMENTS_PER_BLOCK; ++index) {
    // A zero-length segment means a ends inside this block; every later index lies beyond it.
    if (segment_at(index, a.state.length).length == 0) break;
    if (pieces_differ(a.segments(), b.segments(), index)) return block_knowledge::different;
    if (!pieces_equal(classes, a.segments(), b.segments(), index)) proven = false;
  }
  if (!proven) return block_knowledge::unknown;
  // Joins the two block classes only where both blocks are already summed up.
  learn_equal_block(classes, a, b, block);
  return block_knowledge::equal;
}

}  // namespace

// The new id is the next index and is its own root.
std::uint32_t equal_classes::fresh() {
  parent_.push_back(static_cast<std::uint32_t>(parent_.size()));
  return parent_.back();
}

std::uint32_t equal_classes::root(std::uint32_t id) {
  // Path halving: each visited id is pointed at its grandparent, so later lookups take fewer
  // steps.
  while (parent_[id] != id) {
    parent_[id] = parent_[parent_[id]];
    id = parent_[id];
  }
  return id;
}

void equal_classes::join(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t x = root(a);
  const std::uint32_t y = root(b);
  // The root of a is hung under the root of b; ids already in one class are left as they are.
  if (x != y) parent_[x] = y;
}

// Example: index 18 is block 1 with k = 1, giving offset 1048576 + 4096 and length 61440; in a
// 5000-byte file, index 1 has offset 4096 and length 904, and index 2 has length 0.
segment_span segment_at(std::uint64_t index, std::uint64_t file_length) {
  const std::uint64_t block = index / SEGMENTS_PER_BLOCK;
  const std::uint64_t k = index % SEGMENTS_PER_BLOCK;
  // Segment k ≥ 2 covers (k−1)·64 KiB up to k·64 KiB, so k = 16 ends exactly at BUF_SIZE.
  const std::uint64_t start = k == 0 ? 0 : k == 1 ? FIRST_SEGMENT : (k - 1) * SEGMENT_MAX;
  const std::uint64_t end = k == 0 ? FIRST_SEGMENT : k * SEGMENT_MAX;
  const std::uint64_t offset = block * BUF_SIZE + start;
  if (offset >= file_length) return segment_span{offset, 0};
  const std::uint64_t rest = file_length - offset;
  return segment_span{offset, static_cast<std::uint32_t>(rest < end - start ? rest : end - start)};
}

// A step of a lane: a multiplication by an odd constant after the word, so
// that each word changes the lane, whatever the lane was before.
std::uint64_t step(std::uint64_t lane, std::uint64_t word) { return (lane ^ word) * 0x9E3779B97F4A7C15ULL; }

// Four independent lanes over 8-byte words keep the multiplier busy, each
// step a multiplication long; the lanes are mixed once, at the end. Every
// byte, and the length, goes into the result. (With a mix every step: 9.5
// GB/s; so: 15.5 GB/s, on 64 KiB segments.)
std::uint64_t digest_of(const unsigned char* bytes, std::uint32_t length) {
  std::uint64_t a = 0x243F6A8885A308D3ULL ^ length, b = 0x13198A2E03707344ULL, c = 0xA4093822299F31D0ULL,
                d = 0x082EFA98EC4E6C89ULL;
  std::uint32_t i = 0;
  // Each round takes 32 bytes, eight per lane; a 40-byte input takes one round, and its last 8
  // bytes go into lane a one at a time.
  for (; i + 32 <= length; i += 32) {
    a = step(a, word_at(bytes + i));
    b = step(b, word_at(bytes + i + 8));
    c = step(c, word_at(bytes + i + 16));
    d = step(d, word_at(bytes + i + 24));
  }
  for (; i < length; ++i) a = mix(a, bytes[i]);
  // Mixing a with 0 first also scrambles it when the length is a multiple of 32 and it took no
  // tail bytes.
  return mix(mix(mix(mix(a, 0), b), c), d);
}

bool state_of(platform::HANDLE file, file_state& state) {
  platform::BY_HANDLE_FILE_INFORMATION info;
  // On failure, state is left as it was.
  if (platform::GetFileInformationByHandle(file, &info) == platform::FALSE) return false;
  state = state_from(info);
  return true;
}

file_state state_from(const platform::BY_HANDLE_FILE_INFORMATION& info) {
  // The identity is the volume serial number plus the file index, with stands_for_path false
  // because this comes from a real open; the change time is the last write time as one 64-bit
  // number.
  return file_state{file_identity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow},
                    (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow,
                    (std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) | info.ftLastWriteTime.dwLowDateTime};
}

bool file_identity_of(const char16_t* path, file_identity& identity) {
  const platform::HANDLE h =
      platform::CreateFileW(path, 0, platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE, nullptr,
                            platform::OPEN_EXISTING, platform::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == platform::INVALID_HANDLE_VALUE) return false;
  platform::BY_HANDLE_FILE_INFORMATION info;
  const bool known = platform::GetFileInformationByHandle(h, &info) != platform::FALSE &&
                     (info.dwFileAttributes & platform::FILE_ATTRIBUTE_DIRECTORY) == 0;
  // The handle is closed whether or not the query succeeded; identity is written only when the
  // result is true.
  platform::CloseHandle(h);
  if (known) identity = file_identity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return known;
}

bool opened_as(file_knowledge& file, const file_state& now) {
  // What the first reads after the walk learnt holds for the whole pass.
  const bool read_after_walk = file.opened && file.state.identity.stands_for_path && file.state.length == now.length;
  const bool same = read_after_walk || (file.opened && file.state.identity == now.identity &&
                                        file.state.length == now.length && file.state.change_time == now.change_time);
  // When nothing is kept, both first flags are cleared with the pieces, so first_blocks_differ no
  // longer trusts the old first digests.
  if (!same) {
    file.read.reset();
    file.first_known = false;
    file.first_block_known = false;
  }
  file.opened = true;
  file.held_under_other_name = false;
  file.open_failed = false;
  // The state is replaced by what this open found, which clears stands_for_path.
  file.state = now;
  return same;
}

std::uint32_t first_segment_digest(const unsigned char* bytes, std::uint32_t length) {
  return half_of(digest_of(bytes, length));
}

void known_from_first_read(equal_classes& classes, file_knowledge& file, std::uint32_t id, std::uint64_t length,
                           std::uint32_t digest, const file_state* linked) {
  file.opened = true;
  // Without a linked state, the placeholder keeps the file id in index_low, with change time 0.
  file.state = linked != nullptr ? *linked : file_state{file_identity{0, 0, id, true}, length, 0};
  // Takes effect only when no segment is known yet.
  learn_segment(classes, file, 0, digest);
}

void first_segments::learn_linked(std::vector<linked_file> found) {
  // Sorted by file id so that linked() can binary-search; with duplicate ids it returns the first
  // one found after sorting.
  std::sort(found.begin(), found.end(), [](const linked_file& a, const linked_file& b) { return a.file < b.file; });
  linked_ = std::move(found);
}

const file_state* first_segments::linked(std::uint32_t file) const {
  const auto at = std::lower_bound(linked_.begin(), linked_.end(), file,
                                   [](const linked_file& l, std::uint32_t id) { return l.file < id; });
  return at != linked_.end() && at->file == file ? &at->state : nullptr;
}

void learn_segment(equal_classes& classes, file_knowledge& file, std::uint64_t index, std::uint32_t digest) {
  // Only the next index in file order is learned; indices already known, or past the next one, are
  // ignored.
  if (file.segments().size() == index) add_segment(classes, file, known_piece{digest, classes.fresh()});
}

void learn_segment(equal_classes& classes, file_knowledge& file, std::uint64_t index, const unsigned char* bytes,
                   std::uint32_t length) {
  // Hashing happens only when the segment would actually be learned.
  if (file.segments().size() == index) learn_segment(classes, file, index, first_segment_digest(bytes, length));
}

void learn_same_segment(equal_classes& classes, file_knowledge& file, const file_knowledge& ref, std::uint64_t index) {
  if (file.segments().size() == index) {
    // Copying the reference's piece shares its class id, so no join is needed.
    add_segment(classes, file, ref.segments()[index]);
  } else if (index < file.segments().size() && index < ref.segments().size()) {
    classes.join(ref.segments()[index].class_id, file.segments()[index].class_id);
  }
}

void learn_equal_block(equal_classes& classes, const file_knowledge& a, const file_knowledge& b, std::uint64_t block) {
  if (block < a.blocks().size() && block < b.blocks().size())
    classes.join(a.blocks()[block].class_id, b.blocks()[block].class_id);
}

void done_reading(file_knowledge& file) {
  if (!file.read) return;
  // shrink_to_fit is only a request to release spare capacity.
  file.read->segments.shrink_to_fit();
  file.read->blocks.shrink_to_fit();
}

bool known_different(const file_knowledge& a, const file_knowledge& b, std::uint64_t index) {
  return pieces_differ(a.segments(), b.segments(), index);
}

known_outcome decide(equal_classes& classes, const file_knowledge& a, const file_knowledge& b) {
  if (!a.opened || !b.opened) return known_outcome{};
  // first_blocks_differ requires equal lengths, so this is a content difference in block 0.
  if (first_blocks_differ(a, b)) return known_outcome{true, 0, false};
  const std::uint64_t la = a.state.length;
  const std::uint64_t lb = b.state.length;
  // Blocks before this one have equal lengths in both files.
  const std::uint64_t unequal_block =
      la == lb ? std::numeric_limits<std::uint64_t>::max() : (la < lb ? la : lb) / BUF_SIZE;
  for (std::uint64_t block = 0;; ++block) {
    if (block >= unequal_block) return known_outcome{true, unequal_block, true};
    // Equal throughout: only reading both whole tells copies.
    if (segment_at(block * SEGMENTS_PER_BLOCK, la).length == 0) return known_outcome{};
    switch (known_block(classes, a, b, block)) {
      case block_knowledge::different:
        return known_outcome{true, block, false};
      case block_knowledge::unknown:
        return known_outcome{};
      case block_knowledge::equal:
        break;
    }
  }
}

std::uint64_t known_equal_blocks(equal_classes& classes, const file_knowledge& a, const file_knowledge& b) {
  // Example: with length 2,097,152 at most block 0 is counted, because block 1 is the last; with
  // length 2,500,000, at most blocks 0 and 1.
  if (!a.opened || !b.opened || a.state.length != b.state.length) return 0;
  std::uint64_t block = 0;
  while ((block + 1) * BUF_SIZE < a.state.length && known_block(classes, a, b, block) == block_knowledge::equal)
    ++block;
  return block;
}
