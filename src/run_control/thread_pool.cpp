// The pool's threads are detached: each holds `shared` and ends when it
// sees `stopping`, or when its memory runs out. The owner's thread and the
// pool's meet only under `guard`.
#include "run_control/thread_pool.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/platform.h"

namespace {

// How long the pool's end waits for threads still at work: one stuck on a
// device that never answers is left to the end of the process.
constexpr std::chrono::milliseconds LAST_WAIT(200);

}  // namespace

struct thread_pool::shared {
  explicit shared(unsigned most_threads, std::function<worked()> work_one)
      : most(most_threads), work(std::move(work_one)) {}

  // Guards everything below but `work`, which is never changed.
  std::mutex guard;
  std::condition_variable woken;
  std::condition_variable gone;
  unsigned most;
  unsigned running = 0;
  // Counts the pokes: a thread that found nothing sleeps only if none came
  // since it looked.
  std::uint64_t pokes = 0;
  bool stopping = false;
  const std::function<worked()> work;
};

namespace {

void serve(thread_pool::shared& s) {
  for (;;) {
    std::uint64_t seen = 0;
    {
      const std::lock_guard<std::mutex> lock(s.guard);
      if (s.stopping) return;
      seen = s.pokes;
    }
    const thread_pool::worked did = s.work();
    std::unique_lock<std::mutex> lock(s.guard);
    if (did == thread_pool::worked::one_more) {
      ++s.pokes;
      s.woken.notify_one();
    }
    if (did == thread_pool::worked::nothing) s.woken.wait(lock, [&] { return s.stopping || s.pokes != seen; });
  }
}

// A thread whose memory runs out ends; the others, or the owner, do what it
// would have.
void work(const std::shared_ptr<thread_pool::shared>& s) {
  try {
    serve(*s);
  } catch (const std::bad_alloc&) {
  }
  const std::lock_guard<std::mutex> lock(s->guard);
  --s->running;
  s->gone.notify_all();
}

}  // namespace

thread_pool::thread_pool(unsigned most, std::function<worked()> work)
    : shared_(std::make_shared<shared>(most, std::move(work))) {}

thread_pool::~thread_pool() {
  std::unique_lock<std::mutex> lock(shared_->guard);
  shared_->stopping = true;
  shared_->woken.notify_all();
  shared_->gone.wait_for(lock, LAST_WAIT, [this] { return shared_->running == 0; });
}

void thread_pool::want(unsigned threads) noexcept {
  const std::lock_guard<std::mutex> lock(shared_->guard);
  if (shared_->stopping || shared_->running >= std::min(threads, shared_->most)) return;
  // A stop asked for while a thread starts waits until it has begun.
  const platform::stops_held_off held;
  while (shared_->running < std::min(threads, shared_->most)) {
    try {
      std::thread(work, shared_).detach();
      ++shared_->running;
    } catch (const std::system_error&) {
      shared_->most = shared_->running;
    } catch (const std::bad_alloc&) {
      shared_->most = shared_->running;
    }
  }
}

unsigned thread_pool::running() const {
  const std::lock_guard<std::mutex> lock(shared_->guard);
  return shared_->running;
}

void thread_pool::poke() {
  const std::lock_guard<std::mutex> lock(shared_->guard);
  ++shared_->pokes;
  shared_->woken.notify_one();
}

void thread_pool::poke_all() {
  const std::lock_guard<std::mutex> lock(shared_->guard);
  ++shared_->pokes;
  shared_->woken.notify_all();
}
