#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"

// The directories the walk will enter, listed ahead of it: which wait to be
// listed and in what order, their listings once made, and the hand-over of
// a listing to the walk, only for the very directory it was made of.
//
// The read-ahead owns it and shares it with the pool's threads, which list
// what waits through list_one and hand each listing back to it. The walk's
// thread tells it what it lists and walks, and takes the listings made for
// it. Everything here is under its own guard.
class listings_ahead {
 public:
  explicit listings_ahead(std::size_t most_ahead) : most_ahead_(most_ahead) {}

  // The walk has listed `path`: its subdirectories wait to be listed, as
  // many as there is room for, in the walk's order. True when any waits.
  bool queue_below(const std::u16string& path, const platform::listed_entries& entries);
  // Lists the next directory waiting, if any: false when none waits. Its
  // listing is kept for the walk, and what lies below it waits in turn;
  // `more` tells whether anything waits still.
  bool list_one(bool& more);
  // Whether the walk, entering `path`, comes to a listing not yet made.
  bool caught_up(const std::u16string& path);
  // The walk has entered `path`, the directory `entered`: the listing made
  // of that directory, or false when there is none and the walk lists it.
  // While it is being made the walk lists what waits, as a thread would;
  // the time that takes is added to `helped`.
  bool take(const std::u16string& path, const platform::directory_identity& entered,
            platform::directory_listing& listing, std::chrono::steady_clock::duration& helped);
  // The walk is done with `path` and all below it.
  void walked(const std::u16string& path);
  // Nothing made or waiting is of use any more.
  void forget_all();

  struct slot;

 private:
  // Paths in the order of their bytes: a directory's path and those below
  // it stay together, as in any order of the paths' units, and a byte order
  // is compared many at a time. The walk's paths share long beginnings.
  struct by_bytes {
    bool operator()(const std::u16string& a, const std::u16string& b) const;
  };
  using slots_by_path = std::map<std::u16string, std::shared_ptr<slot>, by_bytes>;

  void queue(const std::u16string& path, const platform::listed_entries& entries);
  std::shared_ptr<slot> take_waiting(std::u16string& path);
  bool list_one(std::unique_lock<std::mutex>& lock, bool& more);
  void hand_back(slot& s, bool well, platform::directory_listing&& listing);
  bool room() const;
  void drop_taken();
  void forget(slots_by_path::iterator at);

  // Guards everything below.
  std::mutex guard_;
  // The walk waits here for the listing under way of the slot it names.
  std::condition_variable listed_;
  const slot* walk_waits_for_ = nullptr;
  // The directories ahead of the walk, by path, and those waiting to be
  // listed, the last found first, which is the walk's order.
  slots_by_path slots_;
  std::vector<std::shared_ptr<slot>> to_list_;
  std::size_t listing_bytes_ = 0;
  const std::size_t most_ahead_;
};
