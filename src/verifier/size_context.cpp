/*
 * Holds the working state for one file size's group: records doubly linked in walk order, a cursor
 * over them, a cache of formatted progress texts, and, for large groups, a record_index that
 * buckets records so runs already known to differ from the reference are skipped. take_reference
 * pops the front record as reference and restarts the cursor after it. undecided then walks from
 * the cursor, jumping ahead through next_to_visit. Each take_out or compared call refiles the
 * records it affects. changes_ counts the events that make named_run's cached rest stale.
 */
#include "verifier/size_context.h"

#include <algorithm>

#include "output/print_console.h"
#include "platform/platform.h"

void progress_texts::take(std::uint64_t total, std::uint64_t size) {
  // try_emplace inserts an empty string only for an unseen total, so each distinct total is
  // formatted once; the pointer kept in last_ stays valid because unordered_map never moves its
  // elements.
  auto [text, is_new] = texts_.try_emplace(total);
  if (is_new) {
    char16_t buffer[64];
    // 0 of 0 bytes is all of them.
    const double percentage = size == 0 ? 100.0 : static_cast<double>(total) / static_cast<double>(size) * 100.0;
    platform::swprintf(buffer, 64, u"comparing... %3.0f%%\r", percentage);
    // Each UTF-16 unit is narrowed to one byte; the formatted text holds only ASCII characters.
    for (const char16_t* c = buffer; *c != 0; ++c) text->second += static_cast<char>(*c);
  }
  last_total_ = total;
  last_ = &text->second;
}

std::uint32_t named_run::write_unchanged_rest(std::uint32_t first, const file_knowledge& reference,
                                              std::uint64_t changes) const {
  // The cached rest is trusted only if changes is unchanged since it was found, the run is
  // non-empty, and the reference is opened and names the run's file.
  if (changes != found_at_ || records_.empty() || !reference.opened || reference.state.identity != file_) return END;
  // records_ ascends in group order, and records before found_from_ are already gone, so the
  // search starts there.
  const auto at = std::lower_bound(records_.begin() + static_cast<std::ptrdiff_t>(found_from_), records_.end(), first);
  if (at == records_.end() || *at != first) return END;
  print_console(texts_, static_cast<std::size_t>(at - records_.begin()));
  // The run's last record lets the caller resume after the whole rest.
  return records_.back();
}

bool named_run::write_rest(std::uint32_t first, std::size_t count, std::uint32_t last, std::uint64_t changes) {
  const auto at = std::lower_bound(records_.begin(), records_.end(), first);
  // Example: kept {4,7,9,12}; first 7, count 3 and last 12 match at index 1, so found_from_
  // becomes 1.
  if (at == records_.end() || *at != first || records_.back() != last ||
      static_cast<std::size_t>(records_.end() - at) != count)
    return false;
  found_from_ = static_cast<std::size_t>(at - records_.begin());
  print_console(texts_, found_from_);
  found_at_ = changes;
  return true;
}

void named_run::keep(const file_identity& file, std::vector<std::uint32_t> records, platform::console_run texts,
                     std::uint64_t changes) {
  file_ = file;
  records_ = std::move(records);
  texts_ = std::move(texts);
  found_at_ = changes;
  // A freshly kept run counts as found whole from its start as of changes.
  found_from_ = 0;
}

record_index::record_index(std::size_t records)
    : filed_(records, filed_as::nowhere),
      first_digest_(records, 0),
      block_digest_(records, 0),
      has_identity_(records, false),
      identity_(records),
      counts_(records + 1, 0) {
  // Every record in the group: each node of the tree counts its range.
  for (std::size_t i = 1; i <= records; ++i) {
    // counts_ is 1-based: position i holds record i-1, and every record starts in the group.
    counts_[i] += 1;
    // i & (~i + 1) is i's lowest set bit: for i=6 it is 2, so the parent is 8. Adding each node
    // into its parent builds the tree in one pass.
    const std::size_t up = i + (i & (~i + 1));
    if (up <= records) counts_[up] += counts_[i];
  }
}

// A file that failed to open as a companion, another name of a file a
// comparison held, is still known as its last open found it: its
// comparisons are decided by that, as anyone's.
bool record_index::plain(const file_record& r, std::uint64_t size) {
  const file_knowledge& k = r.known;
  return k.opened && k.first_known && k.state.length == size;
}

namespace {

void forget_in(std::unordered_map<std::uint32_t, std::set<std::uint32_t>>& sets, std::uint32_t digest,
               std::uint32_t at) {
  // The record is expected under this digest, as filed_ says; the set's key is dropped once it
  // empties.
  const auto same = sets.find(digest);
  same->second.erase(at);
  if (same->second.empty()) sets.erase(same);
}

}  // namespace

void record_index::unfile(std::uint32_t at) {
  switch (filed_[at]) {
    case filed_as::visited:
      visited_.erase(at);
      break;
    case filed_as::by_first:
      forget_in(by_first_, first_digest_[at], at);
      break;
    case filed_as::by_block:
      forget_in(by_block_, block_digest_[at], at);
      // blocks_by_first_ exists only once a reference without a known first block asked for it;
      // from then on it is kept in step.
      if (blocks_by_first_) forget_in(*blocks_by_first_, first_digest_[at], at);
      break;
    case filed_as::nowhere:
      break;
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
  const file_knowledge& k = r.known;
  const bool was_in_group = filed_[at] != filed_as::nowhere;
  // Records not plainly known must always be visited. Plain ones are bucketed by first block when
  // it is known, else by first segment.
  const filed_as as = !plain(r, size)       ? filed_as::visited
                      : k.first_block_known ? filed_as::by_block
                                            : filed_as::by_first;
  // Most comparisons teach nothing new of the record: it stays where it is.
  const bool known = k.opened || k.held_under_other_name;
  // Nothing relevant changed: same bucket, same digests, same identity, so refiling is skipped.
  if (r.in_group && was_in_group && known == has_identity_[at] && (!known || k.state.identity == identity_[at]) &&
      as == filed_[at] && (as == filed_as::visited || first_digest_[at] == k.first_digest) &&
      (as != filed_as::by_block || block_digest_[at] == k.first_block_digest))
    return;
  unfile(at);
  if (!r.in_group) {
    if (was_in_group) {
      // The Fenwick counts drop once, only on the call that removes the record from the group.
      // Example: at=5 walks i=6, 8, 16 and on.
      for (std::size_t i = at + 1; i < counts_.size(); i += i & (~i + 1)) --counts_[i];
    }
    return;
  }
  filed_[at] = as;
  first_digest_[at] = k.first_digest;
  block_digest_[at] = k.first_block_digest;
  if (as == filed_as::visited) {
    visited_.insert(at);
  } else if (as == filed_as::by_first) {
    by_first_[k.first_digest].insert(at);
  } else {
    by_block_[k.first_block_digest].insert(at);
    // Only kept when already built.
    if (blocks_by_first_) (*blocks_by_first_)[k.first_digest].insert(at);
  }
  if (known) {
    identity_[at] = k.state.identity;
    has_identity_[at] = true;
    by_identity_[identity_[at]].insert(at);
  }
}

// The earliest of: a record not plainly known, one whose first piece may be
// the reference's, another name of the reference's file. Two plain records
// are told apart by their first segments, or by their first blocks where
// both are known.
std::uint32_t record_index::next_to_visit(std::uint32_t from, const file_knowledge& reference) const {
  std::uint32_t next = END;
  // Each candidate set contributes its first position at or after from; the minimum wins.
  const auto earliest = [&](const std::set<std::uint32_t>& positions) {
    if (const auto p = positions.lower_bound(from); p != positions.end()) next = std::min(next, *p);
  };
  const auto earliest_of = [&](const by_digest& sets, std::uint32_t digest) {
    if (const auto same = sets.find(digest); same != sets.end()) earliest(same->second);
  };
  earliest(visited_);
  earliest_of(by_first_, reference.first_digest);
  if (reference.first_block_known) {
    earliest_of(by_block_, reference.first_block_digest);
  } else {
    // Built lazily, in a const method, hence mutable; it maps by-block records by their first
    // segment.
    if (!blocks_by_first_) {
      blocks_by_first_ = std::make_unique<by_digest>();
      for (std::uint32_t at = 0; at < filed_.size(); ++at)
        if (filed_[at] == filed_as::by_block) (*blocks_by_first_)[first_digest_[at]].insert(at);
    }
    // With the reference's first block unknown, any by-block record sharing its first segment may
    // still match.
    earliest_of(*blocks_by_first_, reference.first_digest);
  }
  if (const auto same = by_identity_.find(reference.state.identity); same != by_identity_.end()) earliest(same->second);
  return next;
}

std::uint64_t record_index::in_group_before(std::uint32_t end) const {
  std::uint64_t n = 0;
  // Prefix sum over [0, end), with end clamped to the record count. Example: end=6 sums counts_[6]
  // and counts_[4].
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
    // Neighbours start as at+1 and at-1; the first record has no previous.
    records_.push_back(file_record{{}, &paths, f.file, at + 1, at == 0 ? END : at - 1, true, 0, {}});
    std::uint32_t digest = 0;
    // Records with nothing known of their first segment start unknown.
    if (first == nullptr || !first->known(f.file, digest)) continue;
    known_from_first_read(classes_, records_.back().known, f.file, size, digest, first->linked(f.file));
    if (first->second_known(f.file, digest)) learn_segment(classes_, records_.back().known, 1, digest);
  }
  if (!records_.empty()) {
    records_.back().next = END;
    first_ = 0;
  }
  count_ = records_.size();
  // Only groups of at least indexed_from records get an index; smaller ones are walked in turn.
  if (records_.size() >= indexed_from) {
    index_ = std::make_unique<record_index>(records_.size());
    for (std::uint32_t at = 0; at < records_.size(); ++at) index_->file(records_, at, size_);
  }
}

std::uint32_t size_context::take_reference() {
  // Setting reference_ before take_out keeps its removal out of changes_. The new proof round
  // voids earlier proofs.
  reference_ = first_;
  ++proofs_;
  take_out(first_);
  cursor_ = reference_ + 1;
  return reference_;
}

void size_context::take_out(std::uint32_t at) {
  // Removing anything but the reference may break a cached named run.
  if (at != reference_) ++changes_;
  file_record& r = records_[at];
  if (r.previous == END) {
    first_ = r.next;
  } else {
    records_[r.previous].next = r.next;
  }
  if (r.next != END) records_[r.next].previous = r.previous;
  r.in_group = false;
  --count_;
  // in_group is now false, so filing removes it from the index and the counts.
  if (index_) index_->file(records_, at, size_);
}

std::uint32_t size_context::next_to_visit(std::uint32_t from) const {
  // Without an index, or with a reference not plainly known, every record is visited.
  if (!index_ || reference_ == END) return from;
  const file_knowledge& ref = records_[reference_].known;
  if (!record_index::plain(records_[reference_], size_)) return from;
  const auto must_visit = [&](const file_record& r) {
    return !record_index::plain(r, size_) || r.known.state.identity == ref.state.identity ||
           !first_blocks_differ(ref, r.known);
  };
  // A few records are looked at in turn, which is cheaper than the index
  // when the runs are short.
  std::uint32_t at = from;
  // Up to LOOKED_AT_IN_TURN records are checked along the linked list before the index is asked.
  for (int looked = 0; looked < LOOKED_AT_IN_TURN && at != END; ++looked, at = records_[at].next) {
    if (must_visit(records_[at])) return at;
  }
  // Positions follow group order, so the index resumes where the scan stopped.
  return at == END ? END : index_->next_to_visit(at, ref);
}

void size_context::compared(std::uint32_t at) {
  // Acts only after opening_files; a comparison that opened nothing taught nothing new.
  if (!opened_) return;
  opened_ = false;
  ++changes_;
  if (!index_) return;
  index_->file(records_, at, size_);
  // Records read alongside may have changed too.
  for (const std::uint32_t t : touched_) index_->file(records_, t, size_);
  touched_.clear();
}

std::vector<file_record*> size_context::undecided(const file_record* besides, std::size_t limit) {
  std::vector<file_record*> found;
  // Without a reference nothing can be undecided.
  if (reference_ == END) return found;
  found.reserve(limit);
  const file_knowledge& ref = records_[reference_].known;
  // Another name of a file the comparison holds would fail to open beside it.
  const auto named_held = [&](const file_knowledge& k) {
    // Identities that stand for a path do not count as the same file here.
    if (!k.opened || k.state.identity.stands_for_path) return false;
    const auto same_file = [&](const file_knowledge& held) {
      return held.opened && held.state.identity == k.state.identity;
    };
    return same_file(ref) || (besides != nullptr && same_file(besides->known)) ||
           std::any_of(found.begin(), found.end(), [&](const file_record* f) { return same_file(f->known); });
  };
  // cursor_ persists across calls, so each record is looked at once per reference.
  while (cursor_ < records_.size() && found.size() < limit) {
    // Those between are told apart from the reference by their first blocks.
    cursor_ = next_to_visit(cursor_);
    if (cursor_ == END) break;
    file_record& record = records_[cursor_++];
    // Records already proven copies this round need no read.
    if (!record.in_group || &record == besides || is_proven(record)) continue;
    const file_knowledge& k = record.known;
    // Most are told apart from the reference by their first blocks.
    if (k.held_under_other_name || k.open_failed || first_blocks_differ(ref, k) || named_held(k)) continue;
    // Those known equal with it throughout are read alongside too: that
    // read proves them copies.
    if (!decide(classes_, ref, k).decided) {
      found.push_back(&record);
      // Kept so compared can refile them once the comparison opens files.
      if (index_) touched_.push_back(static_cast<std::uint32_t>(&record - records_.data()));
    }
  }
  return found;
}
