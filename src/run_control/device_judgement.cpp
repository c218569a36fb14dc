/*
 * Counts the run's waits and the reads ahead in windows of WINDOW, deciding when reading ahead
 * starts and when it stops.
 */
#include "run_control/device_judgement.h"

namespace {

constexpr unsigned LONG_WAITS_TO_START = device_judgement::WINDOW / 8;
constexpr unsigned LONG_READS_TO_GO_ON = device_judgement::WINDOW / 32;
constexpr unsigned LONG_WAITS_TO_START_AGAIN = device_judgement::WINDOW / 2;

}  // namespace

bool device_judgement::run_waited(bool long_wait) {
  if (long_wait) ++long_waits_;
  const bool start = long_waits_ >= (memory_told_ ? LONG_WAITS_TO_START_AGAIN : LONG_WAITS_TO_START);
  // Counts restart after a full window or a start, so a start needs 32 long waits in 256, or 128
  // once memory was told.
  if (++waits_ == WINDOW || start) waits_ = long_waits_ = 0;
  return start;
}

void device_judgement::reading_starts() { reads_ = long_reads_ = told_in_memory_ = 0; }

bool device_judgement::read_judged(platform::first_bytes found, bool long_read) {
  if (found == platform::first_bytes::on_device || (found == platform::first_bytes::untold && long_read)) ++long_reads_;
  if (found == platform::first_bytes::in_memory) ++told_in_memory_;
  if (++reads_ < WINDOW) return true;
  const bool go_on = long_reads_ >= LONG_READS_TO_GO_ON;
  // More than 128 of 256 reads told in memory sets memory_told_, and nothing here clears it.
  if (!go_on && told_in_memory_ > WINDOW / 2) memory_told_ = true;
  reading_starts();
  return go_on;
}
