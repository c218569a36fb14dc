#pragma once

#include <atomic>

#include "platform/platform.h"

// Whether the run's data is on a device that makes it wait, told by counting
// alone, a window of 256 at a time. When one in eight of the run's own waits
// is long, the data is on the device, and reading ahead starts. From then on
// its own reads are the first to meet the device, and it goes on while at
// least one in thirty-two of them is long. Over data in memory a wait is
// long only now and then, when a thread is preempted or a page first
// touched. Once the system itself has said that the data was in memory, half
// of the run's waits must be long to start again: a busy machine makes them
// long too.
//
// Its owner, the read-ahead, calls run_waited from the run's thread alone,
// and the rest under its guard; what the system told is shared by both.
class device_judgement {
 public:
  static constexpr unsigned WINDOW = 256;

  // One of the run's own waits, long enough to be the device's or not. True
  // when reading ahead should start now.
  bool run_waited(bool long_wait);
  // Reading ahead starts: its reads are judged from a fresh window.
  void reading_starts();
  // One read ahead: what the system told of it, or, where it could not tell,
  // whether it took long. False when reading ahead should stop.
  bool read_judged(platform::first_bytes found, bool long_read);

 private:
  // The run's thread's alone.
  unsigned waits_ = 0;
  unsigned long_waits_ = 0;
  // Under the owner's guard.
  unsigned reads_ = 0;
  unsigned long_reads_ = 0;
  unsigned told_in_memory_ = 0;
  std::atomic<bool> memory_told_ = false;
};
