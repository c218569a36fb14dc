#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/platform.h"
#include "scanner/path_store.h"
#include "scanner/size_index.h"
#include "verifier/knowledge.h"

// A file of the group in hand, together with what is known of it.
struct file_record {
  file_knowledge known;
  // Where its path is kept, and its id there.
  const path_store* paths;
  std::uint32_t file;
  // The next and the one before in the group, in its order.
  std::uint32_t next;
  std::uint32_t previous;
  bool in_group = true;
  // The round of proofs in which it was read whole beside the reference and
  // found a copy of it, at one moment with it (0: none).
  std::uint32_t proven_in = 0;
  // "cannot open file <path>\n", built the first time it is needed and kept
  // in the form it is written in: a path that cannot be opened is named
  // again in every comparison that reaches it.
  std::unique_ptr<platform::console_text> unopened_text;

  // Its path, made each time: opens and texts are few beside the records.
  std::u16string path() const { return paths->file_path(file); }
};

// The progress texts of one size: the same few come up millions of times,
// so each is formatted once. They are digits, spaces and signs, so their
// bytes are their characters.
class progress_texts {
 public:
  // "comparing... %3.0f%%\r" for `total` bytes of `size`, the one size of
  // the context, `times` times. Mostly the same text as the last one.
  void write(std::uint64_t total, std::uint64_t size, std::uint64_t times = 1) {
    if (times == 0) return;
    if (last_ == nullptr || last_total_ != total) {
      take(total, size);
      platform::fwrite(last_->data(), last_->size());
      --times;
    }
    if (times > 0) platform::fwrite_again(last_->data(), last_->size(), times);
  }

 private:
  void take(std::uint64_t total, std::uint64_t size);

  std::unordered_map<std::uint64_t, std::string> texts_;
  std::uint64_t last_total_ = 0;
  const std::string* last_ = nullptr;
};

// The "cannot open file" texts of a run of records that come one after
// another in the group and cannot be opened beside the reference: other
// names of its file, in a backup of hard links. Each later reference that
// is another name of that file names the rest of the run again, from the
// record after it to the last: kept together, that rest is one write.
class named_run {
 public:
  // While nothing has changed in the group since a rest of the run was last
  // found whole (`changes`, as the context counts them), and the reference
  // is a name of the run's file: the run's rest from `first`, within that
  // rest, is as it was, and its texts are written. Its last record, or END
  // when it is not known so.
  std::uint32_t write_unchanged_rest(std::uint32_t first, const file_knowledge& reference, std::uint64_t changes) const;
  // Writes the texts of `count` records from `first` to `last`, found now,
  // if they are a rest of the run kept, which is then known whole as of
  // `changes`. False when they are not.
  bool write_rest(std::uint32_t first, std::size_t count, std::uint32_t last, std::uint64_t changes);
  // Keeps the records of `file` (in the group's order) and their texts,
  // which outlive the run.
  void keep(const file_identity& file, std::vector<std::uint32_t> records, platform::console_run texts,
            std::uint64_t changes);

 private:
  static constexpr std::uint32_t END = 0xFFFFFFFF;
  // Records only ever leave a group, and the group's order is theirs: a run
  // from `first` to `last` of as many records as the kept run holds from
  // `first` on is that rest of it. Without a change, only references leave,
  // from the front: the rest from any record still there is whole.
  file_identity file_;
  // The rest last found whole: from which of the records, and when.
  std::size_t found_from_ = 0;
  std::uint64_t found_at_ = 0;
  std::vector<std::uint32_t> records_;
  platform::console_run texts_;
};

// The records of a large group by what their comparisons with a reference
// can be: most are read already and told apart from it by their first
// segment or block, which decides their comparisons before any read, all
// alike. The rest must be visited one by one: those whose first piece may be
// the reference's, other names of the reference's file, and those not
// plainly known (not read, of another length now). A record is filed again
// whenever a comparison may have taught something of it.
class record_index {
 public:
  explicit record_index(std::size_t records);

  // Files the record by what is known of it now, or takes it out of the
  // index when it is no longer in the group.
  void file(std::vector<file_record>& records, std::uint32_t at, std::uint64_t size);
  // The first record at or after `from` to visit for the reference, or END.
  std::uint32_t next_to_visit(std::uint32_t from, const file_knowledge& reference) const;
  // How many records of the group lie in [from, to).
  std::uint64_t between(std::uint32_t from, std::uint32_t to) const;
  // Whether a record is plainly known: opened, of the group's size, its
  // first segment's digest known. A reference's comparisons are taken in
  // runs only if it is.
  static bool plain(const file_record& r, std::uint64_t size);

 private:
  static constexpr std::uint32_t END = 0xFFFFFFFF;
  // Plain records by their first segment's digest, and by their first
  // block's once it is known.
  enum class filed_as : std::uint8_t { nowhere, visited, by_first, by_block };
  using by_digest = std::unordered_map<std::uint32_t, std::set<std::uint32_t>>;
  struct identity_hash {
    std::size_t operator()(const file_identity& i) const {
      return (std::size_t{i.index_high} << 32 | i.index_low) * 31 + i.volume;
    }
  };

  void unfile(std::uint32_t at);
  std::uint64_t in_group_before(std::uint32_t end) const;

  std::vector<filed_as> filed_;
  std::vector<std::uint32_t> first_digest_;
  std::vector<std::uint32_t> block_digest_;
  // The file each record names, once known.
  std::vector<bool> has_identity_;
  std::vector<file_identity> identity_;
  std::set<std::uint32_t> visited_;
  // Those whose first block is not known yet, by their first segment; those
  // whose first block is, by it, and by their first segment too from the
  // first reference whose first block is not known: most groups have none.
  by_digest by_first_;
  by_digest by_block_;
  mutable std::unique_ptr<by_digest> blocks_by_first_;
  std::unordered_map<file_identity, std::set<std::uint32_t>, identity_hash> by_identity_;
  // How many records of the group lie before each position: a Fenwick tree.
  std::vector<std::uint32_t> counts_;
};

// Everything the checks of one size work on: its group, as records in the
// order the walk gave them, the classes of equal pieces their comparisons
// proved, and the progress texts. The duplicate pass makes one when a size
// comes up and drops it when the size is done; nothing of it outlives the
// size.
class size_context {
 public:
  static constexpr std::uint32_t END = 0xFFFFFFFF;

  // Groups smaller than this are walked record by record: as fast as they
  // are indexed.
  static constexpr std::size_t INDEXED_FROM = 64;

  // The group's files, whose paths stay in the store, which outlives the
  // context; indexed from `indexed_from` records on. What `first` knows of
  // their first segments is known from the start.
  size_context(std::uint64_t size, const path_store& paths, std::span<const size_record> files,
               std::size_t indexed_from = INDEXED_FROM, const first_segments* first = nullptr);

  std::uint64_t size() const { return size_; }
  // The number of records still in the group.
  std::size_t count() const { return count_; }
  std::uint32_t first() const { return first_; }
  std::uint32_t after(std::uint32_t at) const { return records_[at].next; }
  file_record& operator[](std::uint32_t at) { return records_[at]; }

  // Takes the group's first record out as the reference of the comparisons
  // that follow, until the next is taken. Returns it.
  std::uint32_t take_reference();
  // Takes out the record at `at`.
  void take_out(std::uint32_t at);

  // The first record at or after `from` whose comparison with the reference
  // must be made: the records in between are known to differ from it in
  // their first blocks, each comparison with the one text of that. `from`
  // itself when that is not known of a run.
  std::uint32_t next_to_visit(std::uint32_t from) const;
  // How many records of the group lie in [from, to).
  std::uint64_t between(std::uint32_t from, std::uint32_t to) const { return index_->between(from, to); }
  // A comparison opens files: what is known of them may change.
  void opening_files() { opened_ = true; }
  // Records read whole beside the reference, in step with it, and found
  // equal with it while both were held: copies of it, whose own comparisons
  // need no read. A proof holds for the reference it was made with, as long
  // as nothing read of the reference is found changed.
  void proven(file_record& record) { record.proven_in = proofs_; }
  bool is_proven(const file_record& record) const { return record.proven_in == proofs_; }
  void reference_changed() { ++proofs_; }
  // The reference has been compared with the record at `at`: what it and
  // the records read alongside are known to be now.
  void compared(std::uint32_t at);

  // Up to `limit` records of the group, other than `besides`, whose
  // comparison with the reference is not decided yet. A real comparison of
  // the reference reads them alongside, which mostly decides their own
  // comparisons before they come up. Each record is looked at once per
  // reference: those passed over are decided, or read alongside already.
  std::vector<file_record*> undecided(const file_record* besides, std::size_t limit);

  equal_classes& classes() { return classes_; }
  progress_texts& progress() { return progress_; }
  named_run& named() { return named_; }
  // Counts what may change the group's runs: a comparison that opened files
  // (what is known of them may have changed), a record other than the
  // reference taken out.
  std::uint64_t changes() const { return changes_; }

 private:
  // How many records are looked at in turn before the index is asked.
  static constexpr int LOOKED_AT_IN_TURN = 8;

  std::uint64_t size_;
  std::vector<file_record> records_;
  std::uint32_t first_ = END;
  std::size_t count_ = 0;
  std::uint32_t reference_ = END;
  // The round of proofs: a new one with each reference.
  std::uint32_t proofs_ = 1;
  // The next record to look at for the reference's companions, in the
  // records' order, which is the group's.
  std::uint32_t cursor_ = 0;
  equal_classes classes_;
  progress_texts progress_;
  named_run named_;
  std::uint64_t changes_ = 0;
  // For a large group only: a small one is walked as fast as it is indexed.
  std::unique_ptr<record_index> index_;
  // The records read alongside since the last comparison, and whether it
  // opened files.
  std::vector<std::uint32_t> touched_;
  bool opened_ = false;
};
