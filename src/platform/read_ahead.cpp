// Reading ahead of the run. The run itself does one thing at a time, and over
// a device whose data is not in memory it waits for one request at a time.
// Beside it, a few threads list the directories the walk will enter and read
// the first bytes of the files the comparisons will read, so that the device
// has many requests at once and the run finds the system's caches warm. They
// only warm caches: the run reads everything again itself, so what it finds
// is what is there when it looks.
//
// The threads work only while the run's own waits are long: over data in
// memory, every wait is short, and they stay asleep. Each of the run's opens
// and listings is timed for that.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/layer.h"

namespace platform {

namespace {

// Waits are judged by the window. When one in eight of the run's own waits
// is long, the data is on the device, and the read-ahead starts. From then
// on its own reads are the first to meet the device, and it goes on while at
// least one in thirty-two of them waits long. Over data in memory a wait is
// long only now and then, when a thread is preempted or a page first touched.
constexpr unsigned WAITS_JUDGED = 256;
constexpr unsigned LONG_WAITS_TO_START = WAITS_JUDGED / 8;
constexpr unsigned LONG_WAITS_TO_GO_ON = WAITS_JUDGED / 32;

bool waited_long(std::chrono::steady_clock::duration took, std::size_t items) {
  return took >= LONGEST_WAIT_FROM_MEMORY + LONGEST_ITEM_FROM_MEMORY * items;
}

// How far ahead: directories listed ahead of the walk, and files ahead of
// the comparisons. Directories waiting to be listed are taken the last found
// first, as the walk enters them, and at most so many wait.
constexpr std::size_t DIRECTORIES_AHEAD = 4096;
constexpr std::size_t DIRECTORIES_WAITING = 16384;
constexpr std::size_t FILES_AHEAD = 1024;
// How long the destructor waits for threads still at work: one stuck on a
// device that never answers is left to the end of the process.
constexpr std::chrono::milliseconds LAST_WAIT(200);
// Sixteen requests at once: where a solid-state device gives most of what
// it can, and more than a disk needs.
constexpr unsigned DEFAULT_THREADS = 16;

}  // namespace

struct read_ahead::state {
  std::mutex guard;
  std::condition_variable wake;
  std::condition_variable gone;
  bool stopping = false;
  unsigned running = 0;
  // Whether the read-ahead works: set by the run's thread, cleared by the
  // read-ahead's, both under the guard.
  std::atomic<bool> slow = false;
  // The run's waits and the read-ahead's, in the window being judged; the
  // run's own counted on its thread alone, the others under the guard.
  unsigned waits = 0;
  unsigned long_waits = 0;
  unsigned tasks = 0;
  unsigned long_tasks = 0;
  // The directories waiting, and how many the read-ahead and the run have
  // listed: the read-ahead walks on its own as far ahead as it may.
  std::deque<std::u16string> directories;
  std::size_t listed_ahead = 0;
  std::size_t listed_by_run = 0;
  std::vector<const std::u16string*> files;
  std::size_t next_file = 0;
  std::size_t reached = 0;

  // Under the guard: the next piece of work, if there is one, a directory to
  // list or a file to read. The file's path is copied: a thread that a device
  // holds up may go on after the object and the paths it was given are gone.
  bool take(std::u16string& path, bool& is_file) {
    if (!slow) return false;
    if (!directories.empty() && listed_ahead < listed_by_run + DIRECTORIES_AHEAD) {
      path = std::move(directories.back());
      directories.pop_back();
      ++listed_ahead;
      is_file = false;
      return true;
    }
    next_file = std::max(next_file, reached);
    if (next_file < files.size() && next_file < reached + FILES_AHEAD) {
      path = *files[next_file++];
      is_file = true;
      return true;
    }
    return false;
  }

  // Under the guard: the device is judged by the read-ahead's own waits.
  void judge_task(bool long_wait) {
    if (long_wait) ++long_tasks;
    if (++tasks < WAITS_JUDGED) return;
    if (long_tasks < LONG_WAITS_TO_GO_ON && !hooks::device_slow()) slow = false;
    tasks = long_tasks = 0;
  }

  void push(std::u16string directory) {
    if (directories.size() == DIRECTORIES_WAITING) directories.pop_front();
    directories.push_back(std::move(directory));
  }

  // The run lists a directory. Where the read-ahead has fallen behind it, or
  // has not begun, it goes on from there.
  bool run_lists() {
    ++listed_by_run;
    if (listed_ahead >= listed_by_run) return false;
    directories.clear();
    listed_ahead = listed_by_run;
    return true;
  }
};

namespace {

// The read-ahead of the run. Its owner, main, makes it, hands it to the
// duplicate pass and destroys it at the end; the layer's own operations
// take only the arguments of the system calls they stand for, and reach it
// here, on the run's thread, while it lives, as the kernel's read-ahead is
// reached by no argument either.
read_ahead::state* active = nullptr;

void work(const std::shared_ptr<read_ahead::state>& s) {
  keep_stops_off_this_thread();
  std::unique_lock<std::mutex> lock(s->guard);
  std::u16string path;
  bool is_file = false;
  std::vector<std::u16string> names;
  while (!s->stopping) {
    if (!s->take(path, is_file)) {
      s->wake.wait(lock);
      continue;
    }
    lock.unlock();
    names.clear();
    const auto began = std::chrono::steady_clock::now();
    std::size_t items = 0;
    bool from_device = false;
    if (is_file) {
      from_device = read_first_bytes_ahead(path);
    } else {
      items = list_ahead(path, names);
    }
    const bool long_wait = from_device || waited_long(std::chrono::steady_clock::now() - began, items);
    lock.lock();
    s->judge_task(long_wait);
    for (auto name = names.rbegin(); name != names.rend(); ++name) s->push(path + *name + u"\\");
  }
  --s->running;
  s->gone.notify_all();
}

void wake_if_slow(read_ahead::state& s) {
  if (s.slow) s.wake.notify_all();
}

}  // namespace

read_ahead::read_ahead(unsigned threads) {
  if (threads == 0) return;
  state_ = std::make_shared<state>();
  const std::lock_guard<std::mutex> lock(state_->guard);
  for (unsigned i = 0; i < threads; ++i) {
    try {
      std::thread(work, state_).detach();
      ++state_->running;
    } catch (const std::system_error&) {
      break;
    }
  }
  active = state_.get();
}

read_ahead::~read_ahead() {
  if (!state_) return;
  active = nullptr;
  std::unique_lock<std::mutex> lock(state_->guard);
  state_->stopping = true;
  state_->wake.notify_all();
  state_->gone.wait_for(lock, LAST_WAIT, [this] { return state_->running == 0; });
}

void read_ahead::files(std::vector<const std::u16string*> order) {
  if (!state_) return;
  const std::lock_guard<std::mutex> lock(state_->guard);
  state_->files = std::move(order);
  state_->next_file = state_->reached = 0;
  wake_if_slow(*state_);
}

void read_ahead::reached(std::size_t index) {
  if (!state_ || !state_->slow) return;
  const std::lock_guard<std::mutex> lock(state_->guard);
  state_->reached = index;
  wake_if_slow(*state_);
}

void waited_on_files(std::chrono::steady_clock::duration took, std::size_t items) {
  read_ahead::state* s = active;
  if (s == nullptr || s->slow) return;
  if (waited_long(took, items)) ++s->long_waits;
  if (++s->waits < WAITS_JUDGED && !hooks::device_slow()) return;
  const bool slow = s->long_waits >= LONG_WAITS_TO_START || hooks::device_slow();
  s->waits = s->long_waits = 0;
  if (!slow) return;
  const std::lock_guard<std::mutex> lock(s->guard);
  s->slow = true;
  s->tasks = s->long_tasks = 0;
  s->wake.notify_all();
}

bool reading_ahead() { return active != nullptr && active->slow; }

unsigned read_ahead_threads() {
  const char* asked = std::getenv("KELVANE_READ_AHEAD");
  if (asked == nullptr || *asked < '0' || *asked > '9') return DEFAULT_THREADS;
  return static_cast<unsigned>(std::min(std::strtoul(asked, nullptr, 10), 64UL));
}

void subdirectories_listed(const std::u16string& directory, const std::vector<std::u16string>& names) {
  read_ahead::state* s = active;
  if (s == nullptr || !s->slow) return;
  const std::lock_guard<std::mutex> lock(s->guard);
  if (!s->run_lists()) return;
  for (auto name = names.rbegin(); name != names.rend(); ++name) s->push(directory + *name + u"\\");
  s->wake.notify_all();
}

void directory_to_be_listed(const std::u16string& directory) {
  read_ahead::state* s = active;
  if (s == nullptr || !s->slow) return;
  const std::lock_guard<std::mutex> lock(s->guard);
  if (!s->run_lists()) return;
  s->push(directory);
  s->wake.notify_all();
}

}  // namespace platform
