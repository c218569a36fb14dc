// Every directory is listed once, by the walk or ahead of it, and the
// machine's cores and the device's depth serve the walk. The threads start
// when there is work for them and grow in number while the walk finds its
// listings not yet made, so a small tree pays for none.
#include "run_control/read_ahead.h"

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <utility>

using namespace platform;

namespace {

// Directories waiting to be listed, being listed or listed and waiting for
// the walk, at most.
constexpr std::size_t DIRECTORIES_AHEAD = 4096;
// The directories the walk lists alone before threads list ahead of it.
constexpr unsigned WALKED_ALONE = 64;
// Sixteen requests at once: where a solid-state device gives most of what
// it can, and more than a disk needs.
constexpr unsigned DEFAULT_THREADS = 16;

}  // namespace

read_ahead::read_ahead(unsigned threads) {
  // Asked also without threads: it raises what the process may hold open,
  // which the walk's held directories want too.
  const std::size_t held_at_most = directories_held_at_most();
  if (threads == 0) return;
  most_ = threads;
  most_from_memory_ = std::clamp(std::thread::hardware_concurrency(), 2u, threads + 1) - 1;
  listings_ = std::make_shared<listings_ahead>(std::min(DIRECTORIES_AHEAD, held_at_most));
  files_ = std::make_shared<files_ahead>();
  // Listings first: the walk waits for them; files only warm the caches.
  pool_ = std::make_unique<thread_pool>(threads, [listings = listings_, files = files_] {
    bool more = false;
    if (listings->list_one(more)) return more ? thread_pool::worked::one_more : thread_pool::worked::one;
    return files->read_one() ? thread_pool::worked::one : thread_pool::worked::nothing;
  });
}

read_ahead::~read_ahead() {
  if (!pool_) return;
  listings_->forget_all();
  // The paths are the run's, and end with it.
  files_->forget();
}

void read_ahead::files(std::size_t count, std::function<std::u16string(std::size_t)> path) {
  if (!pool_) return;
  files_->files(count, std::move(path));
  // What is left of the walk's is of no more use.
  listings_->forget_all();
  if (!files_->slow()) return;
  pool_->want(most_);
  pool_->poke_all();
}

void read_ahead::reached(std::size_t index) {
  if (!pool_ || !files_->slow()) return;
  files_->reached(index);
  pool_->poke_all();
}

void read_ahead::waited(wait_kind kind, std::chrono::steady_clock::duration took, std::size_t items) {
  if (!pool_) return;
  took -= std::min(took, std::exchange(helped_, {}));
  if (!files_->run_waited(kind, took, items)) return;
  // The device has depth to give: every thread works.
  pool_->want(most_);
  pool_->poke_all();
}

bool read_ahead::listing_made_ahead(const std::u16string& path, const directory_identity& entered,
                                    directory_listing& listing) {
  if (!pool_) return false;
  // The walk has caught up: one more thread would have kept it waiting less.
  if (listings_->caught_up(path))
    pool_->want(std::min(pool_->running() + 1, files_->slow() ? most_ : most_from_memory_));
  return listings_->take(path, entered, listing, helped_);
}

void read_ahead::directory_listed(const std::u16string& path, const directory_listing& listing) {
  if (!pool_) return;
  // A small tree is walked before threads would pay for themselves, unless
  // the device makes every listing wait.
  if (walk_listings_ < WALKED_ALONE && !files_->slow()) {
    ++walk_listings_;
    return;
  }
  if (!listings_->queue_below(path, listing.entries)) return;
  pool_->want(1);
  pool_->poke();
}

void read_ahead::directory_walked(const std::u16string& path) {
  if (pool_) listings_->walked(path);
}

unsigned read_ahead_threads() {
  const char* asked = std::getenv("KELVANE_READ_AHEAD");
  if (asked == nullptr || *asked < '0' || *asked > '9') return DEFAULT_THREADS;
  return static_cast<unsigned>(std::min(std::strtoul(asked, nullptr, 10), 64UL));
}
