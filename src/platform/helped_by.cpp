// The run's helper, told by the operations the run's thread calls. The
// operations take only the arguments of the system calls they stand for, so
// the helper a thread is served by goes with the thread: set in plain sight
// by whoever made the helper, for as long as a helped_by lives, and seen by
// no other thread. The helper's own threads, which call the layer too, are
// served by none.
#include <chrono>

#include "platform/layer.h"

namespace platform {

namespace {

thread_local run_helper* helper_of_thread = nullptr;

}  // namespace

helped_by::helped_by(run_helper& helper) : before_(helper_of_thread) { helper_of_thread = &helper; }

helped_by::~helped_by() { helper_of_thread = before_; }

waiting_on_files::waiting_on_files(wait_kind kind) : kind_(kind), began_(std::chrono::steady_clock::now()) {
  console_wait_begins();
}

waiting_on_files::~waiting_on_files() {
  console_wait_ends();
  if (helper_of_thread != nullptr) helper_of_thread->waited(kind_, std::chrono::steady_clock::now() - began_, items_);
}

bool waited_on_device(wait_kind, std::chrono::steady_clock::duration took, std::size_t items) {
  return hooks::device_slow() || took >= LONGEST_WAIT_FROM_MEMORY + LONGEST_ITEM_FROM_MEMORY * items;
}

bool listing_made_ahead(const std::u16string& path, const directory_identity& entered, directory_listing& listing) {
  return helper_of_thread != nullptr && helper_of_thread->listing_made_ahead(path, entered, listing);
}

void directory_listed(const std::u16string& path, const directory_listing& listing) {
  if (helper_of_thread != nullptr) helper_of_thread->directory_listed(path, listing);
}

void directory_walked(const std::u16string& path) {
  if (helper_of_thread != nullptr) helper_of_thread->directory_walked(path);
}

}  // namespace platform
