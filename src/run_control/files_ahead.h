#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>

#include "platform/platform.h"
#include "run_control/device_judgement.h"

// The first bytes of the files the comparisons will read, read ahead of
// them over a device that makes the run wait, so that the device has many
// requests at once. It only warms the system's caches: the run reads
// everything itself. Whether the device is slow is the judgement's to say.
//
// The read-ahead owns it and shares it with the pool's threads, which read
// through read_one. The run's thread tells it of its waits, gives it the
// files and says how far the comparisons have come.
class files_ahead {
 public:
  // From the run's thread alone: one of its waits. True when reading ahead
  // starts now.
  bool run_waited(platform::wait_kind kind, std::chrono::steady_clock::duration took, std::size_t items);
  // Whether files are read ahead now.
  bool slow() const { return slow_; }
  // The `count` files whose first bytes the comparisons read, in the order
  // they will be read: path(i) is the ith, asked for from the pool's
  // threads, under the guard, until files() or forget() is called.
  void files(std::size_t count, std::function<std::u16string(std::size_t)> path);
  // The comparisons have come to the file `index`.
  void reached(std::size_t index);
  // Reads the next file ahead, if any: false when there is none now.
  bool read_one();
  // The paths given are gone.
  void forget();

 private:
  // Guards everything below but `slow_`, which the run's thread reads
  // without it, and what `judgement_` says it shares.
  std::mutex guard_;
  std::atomic<bool> slow_ = false;
  device_judgement judgement_;
  std::size_t count_ = 0;
  std::function<std::u16string(std::size_t)> path_;
  std::size_t next_ = 0;
  std::size_t reached_ = 0;
};
