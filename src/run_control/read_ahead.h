#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

// Working ahead of the run, on threads of its own. The run does one thing
// at a time. Beside it, threads list the directories the walk will enter, a
// bounded distance ahead and in the walk's order, and the walk takes their
// listings instead of listing the directories again. Over a device that
// makes the run wait, they also read the first bytes of the files the
// comparisons will read, so that the device has many requests at once.
// `threads` is how many may work at once; 0 works ahead of nothing.
//
// The object owns its threads: they start as work comes, and end with it.
// The walk reaches it through the layer while a platform::helped_by made
// with it lives; the duplicate pass is given it.
class read_ahead final : public platform::run_helper {
 public:
  explicit read_ahead(unsigned threads);
  ~read_ahead();
  read_ahead(const read_ahead&) = delete;
  read_ahead& operator=(const read_ahead&) = delete;

  // The `count` files whose first bytes the comparisons read, in the order
  // they will be read: path(i) is the ith, asked for from the object's
  // threads, under its guard, until files() is called again or the object
  // ends.
  void files(std::size_t count, std::function<std::u16string(std::size_t)> path);
  // The comparisons have come to files()[index].
  void reached(std::size_t index);

  void waited(platform::wait_kind kind, std::chrono::steady_clock::duration took, std::size_t items) override;
  bool listing_made_ahead(const std::u16string& path, const platform::directory_identity& entered,
                          platform::directory_listing& listing) override;
  void directory_listed(const std::u16string& path, const platform::directory_listing& listing) override;
  void directory_walked(const std::u16string& path) override;

  struct state;

 private:
  std::shared_ptr<state> state_;
};

// How many threads the environment asks for (KELVANE_READ_AHEAD), 16 if it
// asks for none.
unsigned read_ahead_threads();
