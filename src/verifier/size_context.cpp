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

record_index::record_index(std::size_t records)
    : filed_(records, filed_as::nowhere),
      digest_(records, 0),
      has_identity_(records, false),
      identity_(records),
      counts_(records + 1, 0) {
  // Every record in the group: each node of the tree counts its range.
  for (std::size_t i = 1; i <= records; ++i) {
    counts_[i] += 1;
    const std::size_t up = i + (i & (~i + 1));
    if (up <= records) counts_[up] += counts_[i];
  }
}

bool record_index::plain(const file_record& r, std::uint64_t size) {
  const file_knowledge& k = r.known;
  return k.opened && !k.held_under_other_name && !k.open_failed && k.first_block_known && k.state.length == size;
}

void record_index::unfile(std::uint32_t at) {
  if (filed_[at] == filed_as::visited) {
    visited_.erase(at);
  } else if (filed_[at] == filed_as::by_digest) {
    const auto same = by_digest_.find(digest_[at]);
    same->second.erase(at);
    if (same->second.empty()) by_digest_.erase(same);
  }
  filed_[at] = filed_as::nowhere;
  if (has_identity_[at]) {
    const auto same = by_identity_.find(identity_[at]);
    same->second.erase(at);
    if (same->second.empty()) by_identity_.erase(same);
    has_identity_[at] = false;
  }
}

void record_index::file(std::vector<file_record>& records, std::uint32_t at, std::uint64_t size) {
  const file_record& r = records[at];
  const bool was_in_group = filed_[at] != filed_as::nowhere;
  // Most comparisons teach nothing new of the record: it stays where it is.
  const bool known = r.known.opened || r.known.held_under_other_name;
  if (r.in_group && was_in_group && known == has_identity_[at] && (!known || r.known.state.identity == identity_[at])) {
    const bool is_plain = plain(r, size);
    if (is_plain ? filed_[at] == filed_as::by_digest && digest_[at] == r.known.first_block_digest
                 : filed_[at] == filed_as::visited)
      return;
  }
  unfile(at);
  if (!r.in_group) {
    if (was_in_group) {
      for (std::size_t i = at + 1; i < counts_.size(); i += i & (~i + 1)) --counts_[i];
    }
    return;
  }
  if (plain(r, size)) {
    digest_[at] = r.known.first_block_digest;
    by_digest_[digest_[at]].insert(at);
    filed_[at] = filed_as::by_digest;
  } else {
    visited_.insert(at);
    filed_[at] = filed_as::visited;
  }
  if (r.known.opened || r.known.held_under_other_name) {
    identity_[at] = r.known.state.identity;
    has_identity_[at] = true;
    by_identity_[identity_[at]].insert(at);
  }
}

// The earliest of: a record not plainly known, one whose first block may be
// the reference's, another name of the reference's file.
std::uint32_t record_index::next_to_visit(std::uint32_t from, const file_knowledge& reference) const {
  std::uint32_t next = END;
  const auto earliest = [&](const std::set<std::uint32_t>& positions) {
    if (const auto p = positions.lower_bound(from); p != positions.end()) next = std::min(next, *p);
  };
  earliest(visited_);
  if (const auto same = by_digest_.find(reference.first_block_digest); same != by_digest_.end()) earliest(same->second);
  if (const auto same = by_identity_.find(reference.state.identity); same != by_identity_.end()) earliest(same->second);
  return next;
}

std::uint64_t record_index::in_group_before(std::uint32_t end) const {
  std::uint64_t n = 0;
  for (std::size_t i = std::min<std::size_t>(end, counts_.size() - 1); i > 0; i -= i & (~i + 1)) n += counts_[i];
  return n;
}

std::uint64_t record_index::between(std::uint32_t from, std::uint32_t to) const {
  return in_group_before(to) - in_group_before(from);
}

size_context::size_context(std::uint64_t size, const path_store& paths, std::span<const size_record> files,
                           std::size_t indexed_from, const first_segments* first)
    : size_(size) {
  records_.reserve(files.size());
  for (const size_record& f : files) {
    const auto at = static_cast<std::uint32_t>(records_.size());
    records_.push_back(file_record{{}, &paths, f.file, at + 1, at == 0 ? END : at - 1, true, {}});
    std::uint32_t digest = 0;
    if (first != nullptr && first->known(f.file, digest))
      known_from_first_read(classes_, records_.back().known, f.file, size, digest);
  }
  if (!records_.empty()) {
    records_.back().next = END;
    first_ = 0;
  }
  count_ = records_.size();
  if (records_.size() >= indexed_from) {
    index_ = std::make_unique<record_index>(records_.size());
    for (std::uint32_t at = 0; at < records_.size(); ++at) index_->file(records_, at, size_);
  }
}

std::uint32_t size_context::take_reference() {
  reference_ = first_;
  take_out(first_);
  cursor_ = reference_ + 1;
  return reference_;
}

void size_context::take_out(std::uint32_t at) {
  file_record& r = records_[at];
  if (r.previous == END) {
    first_ = r.next;
  } else {
    records_[r.previous].next = r.next;
  }
  if (r.next != END) records_[r.next].previous = r.previous;
  r.in_group = false;
  --count_;
  if (index_) index_->file(records_, at, size_);
}

std::uint32_t size_context::next_to_visit(std::uint32_t from) const {
  if (!index_ || reference_ == END) return from;
  const file_knowledge& ref = records_[reference_].known;
  if (!record_index::plain(records_[reference_], size_)) return from;
  const auto must_visit = [&](const file_record& r) {
    return !record_index::plain(r, size_) || r.known.first_block_digest == ref.first_block_digest ||
           r.known.state.identity == ref.state.identity;
  };
  // A few records are looked at in turn, which is cheaper than the index
  // when the runs are short.
  std::uint32_t at = from;
  for (int looked = 0; looked < LOOKED_AT_IN_TURN && at != END; ++looked, at = records_[at].next) {
    if (must_visit(records_[at])) return at;
  }
  return at == END ? END : index_->next_to_visit(at, ref);
}

void size_context::compared(std::uint32_t at) {
  if (!index_ || !opened_) return;
  opened_ = false;
  index_->file(records_, at, size_);
  for (const std::uint32_t t : touched_) index_->file(records_, t, size_);
  touched_.clear();
}

std::vector<file_record*> size_context::undecided(const file_record* besides, std::size_t limit) {
  std::vector<file_record*> found;
  if (reference_ == END) return found;
  found.reserve(limit);
  const file_knowledge& ref = records_[reference_].known;
  while (cursor_ < records_.size() && found.size() < limit) {
    // Those between are told apart from the reference by their first blocks.
    cursor_ = next_to_visit(cursor_);
    if (cursor_ == END) break;
    file_record& record = records_[cursor_++];
    if (!record.in_group || &record == besides) continue;
    const file_knowledge& k = record.known;
    // Most are told apart from the reference by their first blocks.
    if (k.held_under_other_name || k.open_failed || first_blocks_differ(ref, k)) continue;
    const known_outcome known = decide(classes_, ref, k);
    if (!known.decided && !known.all_equal) {
      found.push_back(&record);
      if (index_) touched_.push_back(static_cast<std::uint32_t>(&record - records_.data()));
    }
  }
  return found;
}
