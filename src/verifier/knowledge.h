#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/platform.h"

// What the comparisons of one size have learned about the files they read,
// so that a comparison whose outcome is already known to be "different" needs
// no open and no read. Copies are never taken from it: a file is a copy
// only once a comparison has read it whole, in step with the reference.
//
// Files are read in segments: every block of BUF_SIZE bytes is split into a
// first short segment, so that files that differ early cost little, and then
// segments of 64 KiB, small enough that a pair stays in the processor's cache
// while it is compared. Of every segment read, a file keeps a digest of all
// its bytes (different digests prove different bytes) and its class:
// segments that a byte comparison found equal share a class, and so, by
// transitivity, do all segments equal to any of them. A block read whole is
// summed up the same way, so that a pair is decided a block at a time.

// The comparisons read both files a block of this many bytes at a time.
inline constexpr std::uint32_t BUF_SIZE = 1048576;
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
  // Not the file's own: a path whose first bytes were read ahead, when it
  // was the file's one name, stands for itself (its id in index_low) until
  // an open tells who it is. It is no other path's file.
  bool stands_for_path = false;
  bool operator==(const file_identity& other) const = default;
};

// What a real open of the file found: who it is, and its length and change
// time, which tell whether what was read before still holds.
struct file_state {
  file_identity identity;
  std::uint64_t length = 0;
  std::uint64_t change_time = 0;
};
bool state_of(platform::HANDLE file, file_state& state);
file_state state_from(const platform::BY_HANDLE_FILE_INFORMATION& information);
// Who the file behind a path is, without reading it: an open for no access,
// which a file held without sharing still allows. False for a directory, or
// when it cannot be asked.
bool file_identity_of(const char16_t* path, file_identity& identity);

// Classes of proven-equal pieces, for the files of one size: a union-find
// forest over class ids. Equality carries over: a equal to b and b equal to c
// puts a and c in one class without reading them together.
class equal_classes {
 public:
  std::uint32_t fresh();
  std::uint32_t root(std::uint32_t id);
  void join(std::uint32_t a, std::uint32_t b);

 private:
  std::vector<std::uint32_t> parent_;
};

// Eight bytes a segment or block, kept for every one read of every file of
// the size: a group of large files holds many. Half of a digest is enough:
// equal digests prove nothing, they only leave a pair to be read.
struct known_piece {
  std::uint32_t digest;
  std::uint32_t class_id;
};

struct read_pieces {
  std::vector<known_piece> segments;
  std::vector<known_piece> blocks;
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
  // The digests of the first segment and of the first block, once read,
  // beside the rest: most pairs of a large group are told apart by them alone.
  bool first_known = false;
  bool first_block_known = false;
  std::uint32_t first_digest = 0;
  std::uint32_t first_block_digest = 0;
  file_state state;
  // Segments read from the start, in order, and every block whose segments
  // are all among them; none until a segment is learned. Kept apart, so that
  // the records of a large group, walked once for every reference, stay in
  // the processor's cache.
  std::unique_ptr<read_pieces> read;

  std::span<const known_piece> segments() const {
    return read ? std::span<const known_piece>(read->segments) : std::span<const known_piece>();
  }
  std::span<const known_piece> blocks() const {
    return read ? std::span<const known_piece>(read->blocks) : std::span<const known_piece>();
  }
};

// After a real open: keeps what was read before only if the file is the same,
// of the same length and unchanged since; what the first reads after the
// walk learnt, as long as its length is the same. Whether it was kept.
bool opened_as(file_knowledge& file, const file_state& now);

// The digest of a file's first segment, as a comparison learns it.
std::uint32_t first_segment_digest(const unsigned char* bytes, std::uint32_t length);
// A file that its first read found with other names, as that read found it.
struct linked_file {
  std::uint32_t file;
  file_state state;
};
// The first segments of files, read after the walk, by file id: what the
// comparisons of every size start from. A file is there only if its read
// found it of its recorded length; one found with other names is known with
// who it is, as an open would find it, so that its names are told apart
// without opens. Files of one name whose first segment is another's of their
// size have their second read after, where they have one: thousands of
// files alike in their first bytes are mostly told apart by their next, and
// then read whole.
class first_segments {
 public:
  static constexpr std::uint32_t UNWANTED = 0xFFFFFFFF;

  explicit first_segments(std::size_t files) : first_(files) {}

  // Before the reads: the file's first segment is to be read for group
  // `group` of the pass.
  void want(std::uint32_t file, std::uint32_t group) { first_.want(file, group); }
  bool wanted(std::uint32_t file, std::uint32_t& group) const { return first_.wanted(file, group); }
  // During the reads, each run of 64 files is written by one thread; the
  // result is read once they are over.
  void learn(std::uint32_t file, std::uint32_t digest) { first_.learn(file, digest); }
  bool known(std::uint32_t file, std::uint32_t& digest) const { return first_.known(file, digest); }

  // The same for second segments, once the first are known.
  void want_second(std::uint32_t file, std::uint32_t group) {
    if (second_.empty()) second_ = digests(first_.files());
    second_.want(file, group);
  }
  // Second segments are read in more than one round: one learnt is not
  // wanted again.
  bool second_wanted(std::uint32_t file, std::uint32_t& group) const {
    std::uint32_t digest = 0;
    return !second_.empty() && !second_.known(file, digest) && second_.wanted(file, group);
  }
  void learn_second(std::uint32_t file, std::uint32_t digest) { second_.learn(file, digest); }
  bool second_known(std::uint32_t file, std::uint32_t& digest) const {
    return !second_.empty() && second_.known(file, digest);
  }

  // After the first round: the files found with other names, in any order.
  void learn_linked(std::vector<linked_file> found);
  // The file as its read found it, if it was found with other names.
  const file_state* linked(std::uint32_t file) const;

 private:
  // A digest by file id. Until it is learnt, a file's word holds its group,
  // which costs no memory of its own: a run may hold millions of files.
  class digests {
   public:
    digests() = default;
    explicit digests(std::size_t files) : words_(files, UNWANTED), known_((files + 63) / 64, 0) {}
    bool empty() const { return words_.empty(); }
    std::size_t files() const { return words_.size(); }
    void want(std::uint32_t file, std::uint32_t group) { words_[file] = group; }
    bool wanted(std::uint32_t file, std::uint32_t& group) const {
      group = words_[file];
      return group != UNWANTED;
    }
    void learn(std::uint32_t file, std::uint32_t digest) {
      words_[file] = digest;
      known_[file / 64] |= std::uint64_t{1} << (file % 64);
    }
    bool known(std::uint32_t file, std::uint32_t& digest) const {
      if ((known_[file / 64] >> (file % 64) & 1) == 0) return false;
      digest = words_[file];
      return true;
    }

   private:
    std::vector<std::uint32_t> words_;
    std::vector<std::uint64_t> known_;
  };

  digests first_;
  // Sized only when a second segment is wanted: most runs want none.
  digests second_;
  // By file id.
  std::vector<linked_file> linked_;
};
// What a read ahead tells of the file of id `file`, of `length` bytes:
// opened, with its first segment known; as `linked` found it, if it has
// other names, or else standing for its path.
void known_from_first_read(equal_classes& classes, file_knowledge& file, std::uint32_t id, std::uint64_t length,
                           std::uint32_t digest, const file_state* linked);

// Learning happens in the order of the file, from its first segment: a
// segment already known, or beyond the next one, is left as it is.
// A segment read, by the digest of its bytes: a class of its own.
void learn_segment(equal_classes& classes, file_knowledge& file, std::uint64_t index, std::uint32_t digest);
// The same for bytes just read, hashed only when not known yet.
void learn_segment(equal_classes& classes, file_knowledge& file, std::uint64_t index, const unsigned char* bytes,
                   std::uint32_t length);
// A segment that a byte comparison found equal to the reference's: learned
// now, it takes the reference's digest and class; known already, its class
// joins the reference's.
void learn_same_segment(equal_classes& classes, file_knowledge& file, const file_knowledge& ref, std::uint64_t index);
// A byte comparison found the whole block equal in both.
void learn_equal_block(equal_classes& classes, const file_knowledge& a, const file_knowledge& b, std::uint64_t block);
// The file is closed: what was learned of it is kept in no more room than
// it takes.
void done_reading(file_knowledge& file);
bool known_different(const file_knowledge& a, const file_knowledge& b, std::uint64_t index);

// The outcome of comparing a with b as far as knowledge decides it. A
// comparison of the two would stop at block `block`: with a content
// difference (its progress text written), or with blocks of unequal lengths
// (no progress text for it).
struct known_outcome {
  bool decided = false;
  std::uint64_t block = 0;
  bool lengths_differ = false;
};
known_outcome decide(equal_classes& classes, const file_knowledge& a, const file_knowledge& b);

// Most pairs of a large group: both read, of one length, and told apart by
// their first blocks or first segments, so that a comparison stops in its
// first block.
inline bool first_blocks_differ(const file_knowledge& a, const file_knowledge& b) {
  if (!a.opened || !b.opened || a.state.length != b.state.length) return false;
  if (a.first_block_known && b.first_block_known && a.first_block_digest != b.first_block_digest) return true;
  return a.first_known && b.first_known && a.first_digest != b.first_digest;
}

// The number of blocks from the start of two files of one length that are
// proven equal, the last block never among them.
std::uint64_t known_equal_blocks(equal_classes& classes, const file_knowledge& a, const file_knowledge& b);
