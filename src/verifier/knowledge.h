#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "scanner/size_index.h"

// What the comparisons of one size have learned about the files they read,
// so that a comparison whose outcome is already known to be "different" needs
// no open and no read. Copies are never taken from it: a comparison that
// finds two files identical has read both whole.
//
// Files are read in segments, the knowledge's unit: every block of BUF_SIZE
// bytes is split into a first short segment, so that files that differ early
// cost little, and then segments of 64 KiB, small enough that a pair stays in
// the processor's cache while it is compared. Of every segment read, a file
// keeps a digest of all its bytes (different digests prove different bytes)
// and its class: segments that a byte comparison found equal share a class,
// and so, by transitivity, do all segments equal to any of them.

inline constexpr std::uint32_t SEGMENTS_PER_BLOCK = 17;
inline constexpr std::uint32_t SEGMENT_MAX = 65536;

// Where segment index lies in a file of the given length: offset and length
// (0 beyond the end).
struct segment_span {
  std::uint64_t offset;
  std::uint32_t length;
};
segment_span segment_at(std::uint64_t index, std::uint64_t file_length);

// A digest of every byte of the segment.
std::uint64_t digest_of(const unsigned char* bytes, std::uint32_t length);

struct file_identity {
  platform::DWORD volume = 0;
  platform::DWORD index_high = 0;
  platform::DWORD index_low = 0;
  // The index first: files of one drive differ in it, and mostly only in
  // its low half.
  bool operator==(const file_identity& other) const {
    return index_low == other.index_low && index_high == other.index_high && volume == other.volume;
  }
};

// What a real open of the file found: who it is, and its length and change
// time, which tell whether what was read before still holds.
struct file_state {
  file_identity identity;
  std::uint64_t length = 0;
  std::uint64_t change_time = 0;
};
bool state_of(platform::HANDLE file, file_state& state);

// Eight bytes a segment, kept for every segment read of every file of the
// size: a group of large files holds many. Half of the digest is enough:
// equal digests prove nothing, they only leave a pair to be read.
struct known_segment {
  std::uint32_t digest;
  std::uint32_t class_id;
};

struct file_knowledge {
  // Whether the last real open of the path succeeded; only then does the
  // rest describe the file as it is.
  bool opened = false;
  // The file behind a path that could not be opened because this program held
  // it already: another name of the same file.
  bool held_under_other_name = false;
  // Whether the last attempt to open it failed.
  bool open_failed = false;
  // The digest of the first segment, once read, beside the rest: most pairs
  // of a large group are told apart by it alone.
  bool first_known = false;
  std::uint32_t first_digest = 0;
  file_state state;
  std::vector<known_segment> segments;
};

// The knowledge of a path, for the size in hand: asking for another size
// forgets everything learned for the previous one.
file_knowledge& knowledge_of(const std::u16string& path, std::uint64_t size);
// The knowledge of both paths of a comparison.
struct pair_knowledge {
  file_knowledge& first;
  file_knowledge& second;
};
pair_knowledge knowledge_of(const std::u16string& path1, const std::u16string& path2, std::uint64_t size);

// After a real open: keeps what was read before only if the file is the same,
// of the same length and unchanged since.
void opened_as(file_knowledge& file, const file_state& now);

// A segment read, by the digest of its bytes: a class of its own.
void learn_segment(file_knowledge& file, std::uint64_t index, std::uint32_t digest);
// The same for bytes just read, hashed only when not known yet.
void learn_segment(file_knowledge& file, std::uint64_t index, const unsigned char* bytes, std::uint32_t length);
void learn_equal(const file_knowledge& a, const file_knowledge& b, std::uint64_t index);
// A segment that a byte comparison found equal to the reference's: learned
// now, it takes the reference's digest and class, and no class of its own.
void learn_same_segment(file_knowledge& file, const file_knowledge& ref, std::uint64_t index);
// The file is closed: what was learned of it is kept in no more room than
// it takes.
void done_reading(file_knowledge& file);
bool known_equal(const file_knowledge& a, const file_knowledge& b, std::uint64_t index);
bool known_different(const file_knowledge& a, const file_knowledge& b, std::uint64_t index);

// The outcome of comparing a with b as far as knowledge decides it. A
// comparison of the two would stop at block `block`: with a content
// difference (its progress text written), or with blocks of unequal lengths
// (no progress text for it).
struct known_outcome {
  bool decided = false;
  std::uint64_t block = 0;
  bool lengths_differ = false;
  // Not decided, but every segment proven equal: only reading both whole
  // can tell them copies.
  bool all_equal = false;
};
known_outcome decide(const file_knowledge& a, const file_knowledge& b);

// Most pairs of a large group: both read, of one length, and told apart by
// their first segments, so that a comparison stops in its first block.
inline bool first_segments_differ(const file_knowledge& a, const file_knowledge& b) {
  return a.opened && b.opened && a.state.length == b.state.length && a.first_known && b.first_known &&
         a.first_digest != b.first_digest;
}

// The number of blocks from the start of two files of one length whose
// every segment is known equal, the last block never among them.
std::uint64_t known_equal_blocks(const file_knowledge& a, const file_knowledge& b);

// The comparisons about to be made, at the given size: ref with every other
// path of the group, in turn. ref is a copy of the group's first path, which
// is about to be taken out of it. A real comparison of ref reads some of the
// others alongside, so that their own comparisons are mostly decided before
// they come up.
void expect_comparisons(const std::u16string& ref, const path_group& group, std::uint64_t size);
// No more comparisons of the expected group: paths are looked up by their
// texts again.
void end_comparisons();
// Up to `limit` paths of the expected group, other than `besides`, whose
// comparison with ref is not decided yet; none unless ref is the expected
// reference.
struct expected_path {
  const std::u16string* path;
  file_knowledge* knowledge;
};
std::vector<expected_path> undecided_with(const std::u16string& ref, const std::u16string& besides, std::size_t limit);
