// Owned by the read-ahead, shared with its pool's threads. A thread takes a
// directory that waits under the guard, lists it with the guard let go, and
// hands the listing back under the guard; the walk's thread takes it under
// the guard too. Nothing here is held open: a directory is opened by its
// whole path below its drive's root when it is listed, so one moved out of
// the drive meanwhile is not found.
#include "run_control/listings_ahead.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

using namespace platform;

namespace {

// Bytes of listings made and not yet taken, at most.
constexpr std::size_t LISTING_BYTES_AHEAD = std::size_t{8} << 20;

// What a listing holds in memory, near enough.
std::size_t bytes_of(const directory_listing& listing) {
  return sizeof listing + listing.entries.entries.capacity() * sizeof(listed_entry) +
         (listing.entries.names.capacity() + 1) * sizeof(char16_t);
}

}  // namespace

// A directory the walk will enter, from the moment its parent is listed
// until the walk takes its listing, or lets it go.
struct listings_ahead::slot {
  enum class stage { waiting, listing, listed, dropped };
  stage at = stage::waiting;
  // Its path, the key it is kept by, until it is dropped.
  const std::u16string* path = nullptr;
  // Once listed.
  bool listed_well = false;
  directory_listing listing;
  std::size_t bytes = 0;
};

bool listings_ahead::by_bytes::operator()(const std::u16string& a, const std::u16string& b) const {
  const int order = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()) * sizeof(char16_t));
  return order != 0 ? order < 0 : a.size() < b.size();
}

bool listings_ahead::room() const { return slots_.size() < most_ahead_ && listing_bytes_ < LISTING_BYTES_AHEAD; }

bool listings_ahead::queue_below(const std::u16string& path, const listed_entries& entries) {
  const std::lock_guard<std::mutex> lock(guard_);
  queue(path, entries);
  return !to_list_.empty();
}

// Under the guard.
void listings_ahead::queue(const std::u16string& path, const listed_entries& entries) {
  const std::size_t first = to_list_.size();
  for (const listed_entry& e : entries.entries) {
    const std::u16string_view name = entries.name(e);
    if ((e.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || name.starts_with(u".")) continue;
    if (!room()) break;
    std::u16string below;
    below.reserve(path.size() + name.size() + 1);
    below.append(path).append(name).push_back(u'\\');
    if (slots_.contains(below)) continue;
    // Made before it is kept: should memory run out, nothing half made is.
    auto made = std::make_shared<slot>();
    const auto at = slots_.emplace(std::move(below), std::move(made)).first;
    at->second->path = &at->first;
    to_list_.push_back(at->second);
  }
  std::reverse(to_list_.begin() + static_cast<std::ptrdiff_t>(first), to_list_.end());
  if (to_list_.size() > 2 * most_ahead_) drop_taken();
}

// Under the guard: what the walk took itself, or let go, no longer waits to
// be listed.
void listings_ahead::drop_taken() {
  std::erase_if(to_list_, [](const std::shared_ptr<slot>& next) { return next->at != slot::stage::waiting; });
}

// Under the guard: the next directory to list, and its path.
std::shared_ptr<listings_ahead::slot> listings_ahead::take_waiting(std::u16string& path) {
  while (!to_list_.empty()) {
    std::shared_ptr<slot> next = std::move(to_list_.back());
    to_list_.pop_back();
    if (next->at != slot::stage::waiting) continue;
    // Copied first: should memory run out, the slot still waits.
    path = *next->path;
    next->at = slot::stage::listing;
    return next;
  }
  return nullptr;
}

bool listings_ahead::list_one(bool& more) {
  std::unique_lock<std::mutex> lock(guard_);
  return list_one(lock, more);
}

// With the guard held by `lock`, let go of while the directory is listed.
bool listings_ahead::list_one(std::unique_lock<std::mutex>& lock, bool& more) {
  std::u16string path;
  const std::shared_ptr<slot> next = take_waiting(path);
  more = !to_list_.empty();
  if (!next) return false;
  lock.unlock();
  directory_listing listing;
  bool well = false;
  try {
    well = list_directory_ahead(path, listing);
  } catch (const std::bad_alloc&) {
    // Memory has run out: the walk lists it itself, as far as it can.
    listing = directory_listing{};
  }
  lock.lock();
  hand_back(*next, well, std::move(listing));
  if (next.get() == walk_waits_for_) listed_.notify_one();
  more = !to_list_.empty();
  return true;
}

// Under the guard: a listing made ahead, kept for the walk.
void listings_ahead::hand_back(slot& s, bool well, directory_listing&& listing) {
  if (s.at == slot::stage::dropped) return;
  s.at = slot::stage::listed;
  if (!well) return;
  s.bytes = bytes_of(listing);
  listing_bytes_ += s.bytes;
  s.listing = std::move(listing);
  s.listed_well = true;
  try {
    queue(*s.path, s.listing.entries);
  } catch (const std::bad_alloc&) {
    // What could not wait to be listed is listed by the walk.
  }
}

bool listings_ahead::caught_up(const std::u16string& path) {
  const std::lock_guard<std::mutex> lock(guard_);
  const auto found = slots_.find(path);
  return found != slots_.end() && found->second->at != slot::stage::listed;
}

bool listings_ahead::take(const std::u16string& path, const directory_identity& entered, directory_listing& listing,
                          std::chrono::steady_clock::duration& helped) {
  std::unique_lock<std::mutex> lock(guard_);
  const auto found = slots_.find(path);
  if (found == slots_.end()) return false;
  const std::shared_ptr<slot> wanted = found->second;
  if (wanted->at == slot::stage::waiting) {
    forget(found);
    return false;
  }
  // Rather than wait, the walk lists what comes after it, as a thread would.
  walk_waits_for_ = wanted.get();
  while (wanted->at == slot::stage::listing) {
    const auto began = std::chrono::steady_clock::now();
    bool more = false;
    if (list_one(lock, more)) {
      helped += std::chrono::steady_clock::now() - began;
    } else {
      listed_.wait(lock);
    }
  }
  walk_waits_for_ = nullptr;
  if (wanted->at != slot::stage::listed) return false;
  const bool same = wanted->listed_well && wanted->listing.identity == entered;
  if (same) listing = std::move(wanted->listing);
  if (const auto still = slots_.find(path); still != slots_.end()) forget(still);
  return same;
}

void listings_ahead::walked(const std::u16string& path) {
  const std::lock_guard<std::mutex> lock(guard_);
  for (auto at = slots_.lower_bound(path); at != slots_.end() && at->first.starts_with(path);) forget(at++);
}

// Under the guard.
void listings_ahead::forget(slots_by_path::iterator at) {
  slot& s = *at->second;
  listing_bytes_ -= s.bytes;
  s.at = slot::stage::dropped;
  s.path = nullptr;
  slots_.erase(at);
}

void listings_ahead::forget_all() {
  const std::lock_guard<std::mutex> lock(guard_);
  while (!slots_.empty()) forget(slots_.begin());
  to_list_.clear();
  listing_bytes_ = 0;
}
