/*
 * Records the directories the walk enters and the files it finds, then turns the records into
 * groups of equal size for the duplicate pass. directory_entered keeps a stack of the directories
 * whose paths begin the current one, so each new directory is stored below its nearest enclosing
 * one. record ties each file to the id that call returned. arrange runs once the walk is done, and
 * group_at reads only arranged records.
 */
#include "scanner/size_index.h"

#include <algorithm>

std::uint32_t size_index::directory_entered(const std::u16string& path) {
  // Left behind: every level whose path does not begin this one.
  while (!levels_.empty()) {
    const std::size_t length = levels_.back().length;
    // A level stays only if its path is a strict beginning of this one; every kept level's path
    // begins walked_, so comparing against walked_ is enough.
    if (length < path.size() && path.compare(0, length, walked_, 0, length) == 0) break;
    levels_.pop_back();
  }
  std::uint32_t directory;
  if (levels_.empty()) {
    directory = paths_.add_directory(path_store::NONE, path);
  } else {
    const std::size_t parent_length = levels_.back().length;
    // Example: parent "C:\a\" (5 units) and path "C:\a\b\" (7 units) give the name "b", from 5 for
    // 7-5-1 = 1 unit, without the closing backslash.
    directory = paths_.add_directory(levels_.back().directory,
                                     std::u16string_view(path).substr(parent_length, path.size() - parent_length - 1));
  }
  levels_.push_back(level{directory, path.size()});
  walked_ = path;
  return directory;
}

void size_index::record(std::uint64_t size, std::uint32_t directory, std::u16string_view name) {
  const std::uint32_t file = paths_.add_file(directory, name);
  records_.push_back(size_record{static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(size >> 32), file});
}

// One sort: the largest size first, and within a size the file found last
// first. Then the sizes of one file go, in place.
void size_index::arrange() {
  std::sort(records_.begin(), records_.end(), [](const size_record& a, const size_record& b) {
    if (a.size_high != b.size_high) return a.size_high > b.size_high;
    if (a.size_low != b.size_low) return a.size_low > b.size_low;
    // File ids grow in the order files are added, so the higher id is the one found later.
    return a.file > b.file;
  });
  std::size_t kept = 0;
  for (std::size_t at = 0; at < records_.size();) {
    std::size_t end = at + 1;
    while (end < records_.size() && records_[end].size() == records_[at].size()) ++end;
    // A size held by one file cannot have a copy, so it is dropped; kept never passes at, so the
    // copy only moves records toward the front.
    if (end - at >= 2) {
      std::copy(records_.begin() + static_cast<std::ptrdiff_t>(at), records_.begin() + static_cast<std::ptrdiff_t>(end),
                records_.begin() + static_cast<std::ptrdiff_t>(kept));
      kept += end - at;
    }
    at = end;
  }
  records_.resize(kept);
}

size_group size_index::group_at(std::size_t at) const {
  // `at` must index a record, and should be where a group begins, or the group is cut short.
  std::size_t end = at + 1;
  while (end < records_.size() && records_[end].size() == records_[at].size()) ++end;
  return size_group{records_[at].size(), std::span<const size_record>(records_).subspan(at, end - at)};
}
