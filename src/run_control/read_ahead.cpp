// Every directory is listed once, by the walk or ahead of it, and the
// machine's cores and the device's depth serve the walk. Reading the first
// bytes of files ahead only warms the system's caches: the run reads
// everything itself.
//
// The threads start when there is work for them and grow in number while
// the walk finds its listings not yet made, so a small tree pays for none.
// Each holds the state it shares with the object through a shared pointer,
// and what it touches of the layer is never destroyed: one that a device
// holds up past the end of the run touches nothing that is gone.
#include "run_control/read_ahead.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "run_control/device_judgement.h"

using namespace platform;

namespace {

// How far ahead: directories waiting to be listed, being listed or listed
// and waiting for the walk, and the bytes of those listings; files ahead of
// the comparisons.
constexpr std::size_t DIRECTORIES_AHEAD = 4096;
constexpr std::size_t LISTING_BYTES_AHEAD = std::size_t{8} << 20;
constexpr std::size_t FILES_AHEAD = 1024;
// The directories the walk lists alone before threads list ahead of it.
constexpr unsigned WALKED_ALONE = 64;
// How long the destructor waits for threads still at work: one stuck on a
// device that never answers is left to the end of the process.
constexpr std::chrono::milliseconds LAST_WAIT(200);
// Sixteen requests at once: where a solid-state device gives most of what
// it can, and more than a disk needs.
constexpr unsigned DEFAULT_THREADS = 16;

// What a listing holds in memory, near enough.
std::size_t bytes_of(const directory_listing& listing) {
  return sizeof listing + listing.entries.entries.capacity() * sizeof(listed_entry) +
         (listing.entries.names.capacity() + 1) * sizeof(char16_t);
}

// Paths in the order of their bytes: a directory's path and those below it
// stay together, as in any order of the paths' units, and a byte order is
// compared many at a time. The walk's paths share long beginnings.
struct by_bytes {
  bool operator()(const std::u16string& a, const std::u16string& b) const {
    const int order = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()) * sizeof(char16_t));
    return order != 0 ? order < 0 : a.size() < b.size();
  }
};

}  // namespace

// A directory the walk will enter, from the moment its parent is listed
// until the walk takes its listing, or lets it go.
struct ahead_slot {
  enum class stage { waiting, listing, listed, dropped };
  stage at = stage::waiting;
  // Its path, the key it is kept by, until it is dropped; its name begins
  // at `name_at`.
  const std::u16string* path = nullptr;
  std::size_t name_at = 0;
  // While waiting: where it is opened from.
  std::shared_ptr<open_directory> parent;
  // Once listed.
  bool listed_well = false;
  directory_listing listing;
  std::size_t bytes = 0;
};
using slot_pointer = std::shared_ptr<ahead_slot>;

struct read_ahead::state : std::enable_shared_from_this<read_ahead::state> {
  // Guards everything below but `slow` (atomic), `walk_listings` and
  // `helped` (the run's thread's alone), and what `judgement` says it shares.
  std::mutex guard;
  std::condition_variable wake;
  std::condition_variable gone;
  // The walk waits here for the listing under way of the slot it names.
  std::condition_variable listed;
  const ahead_slot* walk_waits_for = nullptr;
  bool stopping = false;
  unsigned running = 0;
  // The listings the walk made before any was made ahead of it: on the
  // run's thread alone.
  unsigned walk_listings = 0;
  // How long the walk has listed for the threads since its last wait was
  // told: on the run's thread alone. That time falls inside the walk's own
  // wait, and is no sign of the device.
  std::chrono::steady_clock::duration helped{};
  unsigned wanted = 0;
  unsigned most = 0;
  // Over data in memory the work is the processors': one thread fewer than
  // there are, beside the walk's own. Over a slow device, `most`.
  unsigned most_from_memory = 1;

  // The directories ahead of the walk, by path, and those waiting to be
  // listed, the last found first, which is the walk's order.
  std::map<std::u16string, slot_pointer, by_bytes> slots;
  std::vector<slot_pointer> to_list;
  std::size_t listing_bytes = 0;
  std::size_t directories_ahead = DIRECTORIES_AHEAD;

  // Whether files are read ahead: set by the run's thread, cleared by the
  // read-ahead's, both under the guard.
  std::atomic<bool> slow = false;
  // Files are read ahead only over a slow device.
  device_judgement judgement;
  std::size_t files = 0;
  std::function<std::u16string(std::size_t)> file_path;
  std::size_t next_file = 0;
  std::size_t reached = 0;

  // Under the guard: the next directory to list, its path and where it is
  // opened from.
  slot_pointer take_directory(std::u16string& path, std::shared_ptr<open_directory>& parent) {
    while (!to_list.empty()) {
      slot_pointer next = std::move(to_list.back());
      to_list.pop_back();
      if (next->at != ahead_slot::stage::waiting) continue;
      // Copied first: should memory run out, the slot still waits.
      path = *next->path;
      next->at = ahead_slot::stage::listing;
      parent = std::move(next->parent);
      return next;
    }
    return nullptr;
  }

  // Under the guard: the next file to read ahead. Its path is copied: a
  // thread that a device holds up may go on after the object and the paths
  // it was given are gone.
  bool take_file(std::u16string& path) {
    if (!slow) return false;
    next_file = std::max(next_file, reached);
    if (next_file < files && next_file < reached + FILES_AHEAD) {
      path = file_path(next_file++);
      return true;
    }
    return false;
  }

  // Under the guard: the device is judged by the read-ahead's own reads, by
  // what the system tells of them, or else by their time.
  void judge_task(first_bytes found, std::chrono::steady_clock::duration took) {
    if (!judgement.read_judged(found, waited_on_device(wait_kind::read, took, 0))) slow = false;
  }

  bool room_ahead() const { return slots.size() < directories_ahead && listing_bytes < LISTING_BYTES_AHEAD; }

  // Under the guard: the subdirectories of a listing wait to be listed, as
  // many as there is room for, in the walk's order.
  void queue_below(const std::u16string& path, const directory_listing& listing) {
    if (!listing.directory) return;
    const std::size_t first = to_list.size();
    for (const listed_entry& e : listing.entries.entries) {
      const std::u16string_view name = listing.entries.name(e);
      if ((e.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || name.starts_with(u".")) continue;
      if (!room_ahead()) break;
      std::u16string below;
      below.reserve(path.size() + name.size() + 1);
      below.append(path).append(name).push_back(u'\\');
      if (slots.contains(below)) continue;
      // Made before it is kept: should memory run out, nothing half made is.
      slot_pointer slot = std::make_shared<ahead_slot>();
      const auto at = slots.emplace(std::move(below), slot).first;
      at->second->path = &at->first;
      at->second->name_at = path.size();
      at->second->parent = listing.directory;
      to_list.push_back(at->second);
    }
    std::reverse(to_list.begin() + static_cast<std::ptrdiff_t>(first), to_list.end());
    if (to_list.size() > first && wanted == 0) wanted = 1;
    if (to_list.size() > 2 * directories_ahead) drop_taken();
  }

  // Under the guard: what the walk took itself, or let go, no longer waits
  // to be listed.
  void drop_taken() {
    std::erase_if(to_list, [](const slot_pointer& next) { return next->at != ahead_slot::stage::waiting; });
  }

  // Under the guard: a listing made ahead, for the walk.
  void done_listing(ahead_slot& slot, bool well, directory_listing&& listing) {
    if (slot.at == ahead_slot::stage::dropped) return;
    slot.at = ahead_slot::stage::listed;
    if (!well) return;
    // The walk opens what lies below from its own listing's directory.
    std::shared_ptr<open_directory> directory = std::move(listing.directory);
    slot.bytes = bytes_of(listing);
    listing_bytes += slot.bytes;
    slot.listing = std::move(listing);
    slot.listed_well = true;
    try {
      slot.listing.directory = std::move(directory);
      queue_below(*slot.path, slot.listing);
    } catch (const std::bad_alloc&) {
      // What could not wait to be listed is listed by the walk.
    }
    slot.listing.directory.reset();
  }

  void forget(std::map<std::u16string, slot_pointer, by_bytes>::iterator at) {
    ahead_slot& slot = *at->second;
    listing_bytes -= slot.bytes;
    slot.at = ahead_slot::stage::dropped;
    slot.path = nullptr;
    slot.parent.reset();
    slots.erase(at);
  }

  void forget_all() {
    while (!slots.empty()) forget(slots.begin());
    to_list.clear();
    listing_bytes = 0;
  }
};

namespace {

// With the guard held by `lock`: lists the next directory waiting, if any,
// with the guard let go meanwhile.
bool list_one(read_ahead::state& s, std::unique_lock<std::mutex>& lock) {
  std::u16string path;
  std::shared_ptr<open_directory> parent;
  const slot_pointer slot = s.take_directory(path, parent);
  if (!slot) return false;
  lock.unlock();
  directory_listing listing;
  bool well = false;
  try {
    const std::u16string name = path.substr(slot->name_at, path.size() - slot->name_at - 1);
    well = list_subdirectory(parent, path, name, listing);
  } catch (const std::bad_alloc&) {
    // Memory has run out: the walk lists it itself, as far as it can.
    listing = directory_listing{};
  }
  parent.reset();
  lock.lock();
  s.done_listing(*slot, well, std::move(listing));
  if (slot.get() == s.walk_waits_for) s.listed.notify_one();
  if (!s.to_list.empty()) s.wake.notify_one();
  return true;
}

void serve(const std::shared_ptr<read_ahead::state>& s, std::unique_lock<std::mutex>& lock) {
  std::u16string path;
  while (!s->stopping) {
    if (list_one(*s, lock)) continue;
    if (s->take_file(path)) {
      lock.unlock();
      const auto began = std::chrono::steady_clock::now();
      const first_bytes found = read_first_bytes_ahead(path);
      const auto took = std::chrono::steady_clock::now() - began;
      lock.lock();
      s->judge_task(found, took);
      continue;
    }
    s->wake.wait(lock);
  }
}

// A thread whose memory runs out ends its help; the walk lists what it
// would have, and the run goes on.
void work(const std::shared_ptr<read_ahead::state>& s) {
  std::unique_lock<std::mutex> lock(s->guard);
  try {
    serve(s, lock);
  } catch (const std::bad_alloc&) {
    if (!lock.owns_lock()) lock.lock();
  }
  --s->running;
  s->gone.notify_all();
}

// Under the guard: threads up to the number wanted.
void start_wanted(const std::shared_ptr<read_ahead::state>& s) {
  if (s->running >= std::min(s->wanted, s->most)) return;
  const stops_held_off held;
  while (s->running < std::min(s->wanted, s->most)) {
    try {
      std::thread(work, s).detach();
      ++s->running;
    } catch (const std::system_error&) {
      s->most = s->running;
      return;
    } catch (const std::bad_alloc&) {
      // The walk, told of its waits from where nothing may throw, goes on
      // with the threads it has.
      s->most = s->running;
      return;
    }
  }
}

void wake_if_slow(read_ahead::state& s) {
  if (s.slow) s.wake.notify_all();
}

}  // namespace

// The threads are started as work comes; `threads` is how many may work at
// once.
read_ahead::read_ahead(unsigned threads) {
  // Asked also without threads: it raises what the process may hold open,
  // which the walk's held directories want too.
  const std::size_t held_at_most = directories_held_at_most();
  if (threads == 0) return;
  state_ = std::make_shared<state>();
  state_->most = threads;
  state_->most_from_memory = std::clamp(std::thread::hardware_concurrency(), 2u, threads + 1) - 1;
  state_->directories_ahead = std::min(DIRECTORIES_AHEAD, held_at_most);
}

read_ahead::~read_ahead() {
  if (!state_) return;
  std::unique_lock<std::mutex> lock(state_->guard);
  state_->stopping = true;
  state_->forget_all();
  // The paths are the run's, and end with it.
  state_->files = 0;
  state_->file_path = nullptr;
  state_->wake.notify_all();
  state_->gone.wait_for(lock, LAST_WAIT, [this] { return state_->running == 0; });
}

void read_ahead::files(std::size_t count, std::function<std::u16string(std::size_t)> path) {
  if (!state_) return;
  const std::lock_guard<std::mutex> lock(state_->guard);
  state_->files = count;
  state_->file_path = std::move(path);
  state_->next_file = state_->reached = 0;
  // What is left of the walk's is of no more use.
  state_->forget_all();
  if (state_->slow) {
    state_->wanted = state_->most;
    start_wanted(state_);
  }
  wake_if_slow(*state_);
}

void read_ahead::reached(std::size_t index) {
  if (!state_ || !state_->slow) return;
  const std::lock_guard<std::mutex> lock(state_->guard);
  state_->reached = index;
  wake_if_slow(*state_);
}

// The run's own reads are not judged: a comparison's reads follow its opens,
// and the system reads ahead within a file itself.
void read_ahead::waited(wait_kind kind, std::chrono::steady_clock::duration took, std::size_t items) {
  state* s = state_.get();
  if (s == nullptr) return;
  took -= std::min(took, std::exchange(s->helped, {}));
  if (s->slow || kind == wait_kind::read) return;
  if (!s->judgement.run_waited(waited_on_device(kind, took, items))) return;
  const std::lock_guard<std::mutex> lock(s->guard);
  s->slow = true;
  s->judgement.reading_starts();
  // The device has depth to give: every thread works.
  s->wanted = s->most;
  start_wanted(s->shared_from_this());
  s->wake.notify_all();
}

bool read_ahead::listing_made_ahead(const std::u16string& path, const directory_identity& entered,
                                    directory_listing& listing) {
  state* s = state_.get();
  if (s == nullptr) return false;
  std::unique_lock<std::mutex> lock(s->guard);
  const auto found = s->slots.find(path);
  if (found == s->slots.end()) return false;
  const slot_pointer slot = found->second;
  if (slot->at != ahead_slot::stage::listed) {
    // The walk has caught up: one more thread would have kept it waiting less.
    s->wanted = std::max(s->wanted, std::min(s->running + 1, s->slow ? s->most : s->most_from_memory));
    start_wanted(s->shared_from_this());
  }
  if (slot->at == ahead_slot::stage::waiting) {
    s->forget(found);
    return false;
  }
  // Rather than wait, the walk lists what comes after it, as a thread would.
  s->walk_waits_for = slot.get();
  while (slot->at == ahead_slot::stage::listing) {
    const auto began = std::chrono::steady_clock::now();
    if (list_one(*s, lock)) {
      s->helped += std::chrono::steady_clock::now() - began;
    } else {
      s->listed.wait(lock);
    }
  }
  s->walk_waits_for = nullptr;
  if (slot->at != ahead_slot::stage::listed) return false;
  const bool same = slot->listed_well && slot->listing.identity == entered;
  if (same) listing = std::move(slot->listing);
  if (const auto still = s->slots.find(path); still != s->slots.end()) s->forget(still);
  return same;
}

void read_ahead::directory_listed(const std::u16string& path, const directory_listing& listing) {
  state* s = state_.get();
  if (s == nullptr) return;
  // A small tree is walked before threads would pay for themselves, unless
  // the device makes every listing wait.
  if (s->walk_listings < WALKED_ALONE && !s->slow) {
    ++s->walk_listings;
    return;
  }
  const std::lock_guard<std::mutex> lock(s->guard);
  if (s->stopping) return;
  s->queue_below(path, listing);
  if (s->to_list.empty()) return;
  // The threads share the state with its owner.
  start_wanted(s->shared_from_this());
  s->wake.notify_one();
}

void read_ahead::directory_walked(const std::u16string& path) {
  state* s = state_.get();
  if (s == nullptr) return;
  const std::lock_guard<std::mutex> lock(s->guard);
  for (auto at = s->slots.lower_bound(path); at != s->slots.end() && at->first.starts_with(path);) s->forget(at++);
}

unsigned read_ahead_threads() {
  const char* asked = std::getenv("KELVANE_READ_AHEAD");
  if (asked == nullptr || *asked < '0' || *asked > '9') return DEFAULT_THREADS;
  return static_cast<unsigned>(std::min(std::strtoul(asked, nullptr, 10), 64UL));
}
