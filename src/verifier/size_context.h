#pragma once

#include <cstdint>
#include <memory>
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
  // The next record of the group, in its order.
  std::uint32_t next;
  bool in_group = true;
  // "cannot open file <path>\n", built the first time it is needed: a path
  // that cannot be opened is named again in every comparison that reaches it.
  std::unique_ptr<std::u16string> unopened_text;

  // Its path, made each time: opens and texts are few beside the records.
  std::u16string path() const { return paths->file_path(file); }
};

// The progress texts of one size: the same few come up millions of times,
// so each is formatted once. They are digits, spaces and signs, so their
// bytes are their characters.
class progress_texts {
 public:
  // "comparing... %3.0f%%\r" for `total` bytes of `size`, the one size of
  // the context. Mostly the same text as the last one.
  void write(std::uint64_t total, std::uint64_t size) {
    if (last_ != nullptr && last_total_ == total) {
      platform::fwrite_again(last_->data(), last_->size());
      return;
    }
    take(total, size);
    platform::fwrite(last_->data(), last_->size());
  }

 private:
  void take(std::uint64_t total, std::uint64_t size);

  std::unordered_map<std::uint64_t, std::string> texts_;
  std::uint64_t last_total_ = 0;
  const std::string* last_ = nullptr;
};

// Everything the checks of one size work on: its group, as records in the
// order the walk gave them, the classes of equal pieces their comparisons
// proved, and the progress texts. The duplicate pass makes one when a size
// comes up and drops it when the size is done; nothing of it outlives the
// size.
class size_context {
 public:
  static constexpr std::uint32_t END = 0xFFFFFFFF;

  // The group's files, whose paths stay in the store, which outlives the
  // context.
  size_context(std::uint64_t size, const path_store& paths, std::span<const size_record> files);

  std::uint64_t size() const { return size_; }
  // The number of records still in the group.
  std::size_t count() const { return count_; }
  std::uint32_t first() const { return first_; }
  std::uint32_t after(std::uint32_t at) const { return records_[at].next; }
  file_record& operator[](std::uint32_t at) { return records_[at]; }

  // Takes the group's first record out as the reference of the comparisons
  // that follow, until the next is taken. Returns it.
  std::uint32_t take_reference();
  // Takes out the record at `at`, which follows `before` in the group (END
  // when it is the first).
  void take_out(std::uint32_t before, std::uint32_t at);

  // Up to `limit` records of the group, other than `besides`, whose
  // comparison with the reference is not decided yet. A real comparison of
  // the reference reads them alongside, which mostly decides their own
  // comparisons before they come up. Each record is looked at once per
  // reference: those passed over are decided, or read alongside already.
  std::vector<file_record*> undecided(const file_record* besides, std::size_t limit);

  equal_classes& classes() { return classes_; }
  progress_texts& progress() { return progress_; }

 private:
  std::uint64_t size_;
  std::vector<file_record> records_;
  std::uint32_t first_ = END;
  std::size_t count_ = 0;
  std::uint32_t reference_ = END;
  // The next record to look at for the reference's companions, in the
  // records' order, which is the group's.
  std::uint32_t cursor_ = 0;
  equal_classes classes_;
  progress_texts progress_;
};
