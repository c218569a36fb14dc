#include "verifier/size_context.h"

#include "platform/platform.h"

void progress_texts::take(std::uint64_t total, std::uint64_t size) {
  auto [text, is_new] = texts_.try_emplace(total);
  if (is_new) {
    char16_t buffer[64];
    // 0 of 0 bytes is all of them.
    const double percentage = size == 0 ? 100.0 : static_cast<double>(total) / static_cast<double>(size) * 100.0;
    platform::swprintf(buffer, 64, u"comparing... %3.0f%%\r", percentage);
    for (const char16_t* c = buffer; *c != 0; ++c) text->second += static_cast<char>(*c);
  }
  last_total_ = total;
  last_ = &text->second;
}

size_context::size_context(std::uint64_t size, const path_store& paths, std::span<const size_record> files)
    : size_(size) {
  records_.reserve(files.size());
  for (const size_record& f : files) {
    records_.push_back(file_record{{}, &paths, f.file, static_cast<std::uint32_t>(records_.size() + 1), true, {}});
  }
  if (!records_.empty()) {
    records_.back().next = END;
    first_ = 0;
  }
  count_ = records_.size();
}

std::uint32_t size_context::take_reference() {
  reference_ = first_;
  take_out(END, first_);
  cursor_ = reference_ + 1;
  return reference_;
}

void size_context::take_out(std::uint32_t before, std::uint32_t at) {
  if (before == END) {
    first_ = records_[at].next;
  } else {
    records_[before].next = records_[at].next;
  }
  records_[at].in_group = false;
  --count_;
}

std::vector<file_record*> size_context::undecided(const file_record* besides, std::size_t limit) {
  std::vector<file_record*> found;
  if (reference_ == END) return found;
  found.reserve(limit);
  const file_knowledge& ref = records_[reference_].known;
  for (; cursor_ < records_.size() && found.size() < limit; ++cursor_) {
    file_record& record = records_[cursor_];
    if (!record.in_group || &record == besides) continue;
    const file_knowledge& k = record.known;
    // Most are told apart from the reference by their first blocks.
    if (k.held_under_other_name || k.open_failed || first_blocks_differ(ref, k)) continue;
    const known_outcome known = decide(classes_, ref, k);
    if (!known.decided && !known.all_equal) found.push_back(&record);
  }
  return found;
}
