// The pool does what it is handed, on as many threads as are wanted and no
// more, picks up work that comes while its threads sleep, and ends without
// waiting on a thread that never comes back.
#include "run_control/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Work handed out one piece at a time, and what was done of it.
struct pieces {
  std::mutex guard;
  std::condition_variable done_more;
  int waiting = 0;
  int done = 0;
  // Threads inside the work function at once, at most.
  std::atomic<int> inside{0};
  std::atomic<int> most_inside{0};

  thread_pool::worked work() {
    const int now = ++inside;
    for (int seen = most_inside; now > seen && !most_inside.compare_exchange_weak(seen, now);) {
    }
    std::this_thread::sleep_for(1ms);
    --inside;
    const std::lock_guard<std::mutex> lock(guard);
    if (waiting == 0) return thread_pool::worked::nothing;
    --waiting;
    ++done;
    done_more.notify_all();
    return waiting > 0 ? thread_pool::worked::one_more : thread_pool::worked::one;
  }

  bool all_done_within(int count, std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(guard);
    return done_more.wait_for(lock, bound, [&] { return done == count; });
  }
};

TEST(thread_pool, each_piece_handed_while_its_threads_sleep_is_done) {
  const auto work = std::make_shared<pieces>();
  thread_pool pool(4, [work] { return work->work(); });
  pool.want(2);
  for (int i = 1; i <= 200; ++i) {
    {
      const std::lock_guard<std::mutex> lock(work->guard);
      ++work->waiting;
    }
    pool.poke();
    ASSERT_TRUE(work->all_done_within(i, 5s)) << "piece " << i << " was never done";
  }
}

TEST(thread_pool, never_runs_more_threads_than_it_may) {
  const auto work = std::make_shared<pieces>();
  {
    const std::lock_guard<std::mutex> lock(work->guard);
    work->waiting = 400;
  }
  thread_pool pool(3, [work] { return work->work(); });
  pool.want(1);
  EXPECT_EQ(pool.running(), 1u);
  pool.want(10);
  EXPECT_EQ(pool.running(), 3u);
  pool.poke_all();
  ASSERT_TRUE(work->all_done_within(400, 10s));
  EXPECT_LE(work->most_inside, 3);
  EXPECT_GE(work->most_inside, 2);
}

// A thread held up past the pool's end (as by a device that never answers)
// is not waited for; let go later, it ends touching only what it shares.
TEST(thread_pool, ends_without_waiting_for_a_thread_held_up) {
  struct held {
    std::mutex guard;
    std::condition_variable released;
    bool go = false;
    std::atomic<bool> entered{false};
    std::atomic<bool> came_back{false};
  };
  const auto h = std::make_shared<held>();
  std::chrono::steady_clock::time_point began;
  {
    thread_pool pool(1, [h] {
      h->entered = true;
      std::unique_lock<std::mutex> lock(h->guard);
      h->released.wait(lock, [&] { return h->go; });
      h->came_back = true;
      return thread_pool::worked::nothing;
    });
    pool.want(1);
    while (!h->entered) std::this_thread::yield();
    began = std::chrono::steady_clock::now();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
  {
    const std::lock_guard<std::mutex> lock(h->guard);
    h->go = true;
  }
  h->released.notify_all();
  for (int i = 0; i < 500 && !h->came_back; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(h->came_back);
}

}  // namespace
