// Owned by the read-ahead, shared with its pool's threads, which read with
// the guard let go and tell the judgement what each read found under it.
#include "run_control/files_ahead.h"

#include <algorithm>
#include <utility>

using namespace platform;

namespace {

// Files read ahead of the comparisons, at most.
constexpr std::size_t FILES_AHEAD = 1024;

}  // namespace

// The run's own reads are not judged: a comparison's reads follow its opens,
// and the system reads ahead within a file itself.
bool files_ahead::run_waited(wait_kind kind, std::chrono::steady_clock::duration took, std::size_t items) {
  if (slow_ || kind == wait_kind::read) return false;
  if (!judgement_.run_waited(waited_on_device(kind, took, items))) return false;
  const std::lock_guard<std::mutex> lock(guard_);
  slow_ = true;
  judgement_.reading_starts();
  return true;
}

void files_ahead::files(std::size_t count, std::function<std::u16string(std::size_t)> path) {
  const std::lock_guard<std::mutex> lock(guard_);
  count_ = count;
  path_ = std::move(path);
  next_ = reached_ = 0;
}

void files_ahead::reached(std::size_t index) {
  if (!slow_) return;
  const std::lock_guard<std::mutex> lock(guard_);
  reached_ = index;
}

// The path is copied under the guard: a thread that a device holds up may
// go on after the paths it was given are gone. The device is judged by
// these reads, by what the system tells of them, or else by their time.
bool files_ahead::read_one() {
  std::u16string path;
  {
    const std::lock_guard<std::mutex> lock(guard_);
    if (!slow_) return false;
    next_ = std::max(next_, reached_);
    if (next_ >= count_ || next_ >= reached_ + FILES_AHEAD) return false;
    path = path_(next_++);
  }
  const auto began = std::chrono::steady_clock::now();
  const first_bytes found = read_first_bytes_ahead(path);
  const auto took = std::chrono::steady_clock::now() - began;
  const std::lock_guard<std::mutex> lock(guard_);
  if (!judgement_.read_judged(found, waited_on_device(wait_kind::read, took, 0))) slow_ = false;
  return true;
}

void files_ahead::forget() {
  const std::lock_guard<std::mutex> lock(guard_);
  count_ = 0;
  path_ = nullptr;
}
