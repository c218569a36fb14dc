#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "run_control/files_ahead.h"
#include "run_control/listings_ahead.h"
#include "run_control/thread_pool.h"

// Working ahead of the run, on threads of its own. The run does one thing
// at a time. Beside it, threads list the directories the walk will enter, a
// bounded distance ahead and in the walk's order, and the walk takes their
// listings instead of listing the directories again. Over a device that
// makes the run wait, they also read the first bytes of the files the
// comparisons will read, so that the device has many requests at once.
// `threads` is how many may work at once; 0 works ahead of nothing.
//
// The object owns three parts and decides how many threads work: the
// listings ahead, the files ahead, and the pool whose threads serve both,
// listings first. It holds no lock of its own: each part guards itself.
// The threads start as work comes, and end with the object.
// The walk reaches it through the layer while a platform::helped_by made
// with it lives; the duplicate pass is given it. Every call comes from the
// run's thread.
class read_ahead final : public platform::run_helper {
 public:
  explicit read_ahead(unsigned threads);
  ~read_ahead();
  read_ahead(const read_ahead&) = delete;
  read_ahead& operator=(const read_ahead&) = delete;

  // The `count` files whose first bytes the comparisons read, in the order
  // they will be read: path(i) is the ith, asked for from the object's
  // threads until files() is called again or the object ends.
  void files(std::size_t count, std::function<std::u16string(std::size_t)> path);
  // The comparisons have come to files()[index].
  void reached(std::size_t index);

  void waited(platform::wait_kind kind, std::chrono::steady_clock::duration took, std::size_t items) override;
  bool listing_made_ahead(const std::u16string& path, const platform::directory_identity& entered,
                          platform::directory_listing& listing) override;
  void directory_listed(const std::u16string& path, const platform::directory_listing& listing) override;
  void directory_walked(const std::u16string& path) override;

 private:
  // Over data in memory the work is the processors': one thread fewer than
  // there are, beside the walk's own. Over a slow device, all of them.
  unsigned most_ = 0;
  unsigned most_from_memory_ = 1;
  // The listings the walk made before any was made ahead of it.
  unsigned walk_listings_ = 0;
  // How long the walk has listed for the threads since its last wait was
  // told. That time falls inside the walk's own wait, and is no sign of the
  // device.
  std::chrono::steady_clock::duration helped_{};
  // Shared with the pool's threads, which may outlive the object.
  std::shared_ptr<listings_ahead> listings_;
  std::shared_ptr<files_ahead> files_;
  // Last, so that its threads are stopped first.
  std::unique_ptr<thread_pool> pool_;
};

// How many threads the environment asks for (KELVANE_READ_AHEAD), 16 if it
// asks for none.
unsigned read_ahead_threads();
