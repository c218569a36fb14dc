#include "run_control/device_judgement.h"

#include <gtest/gtest.h>

namespace {

using platform::first_bytes;

// The run's waits, `long_ones` of them long among `count`, spread evenly;
// whether any of them started reading ahead.
bool waits(device_judgement& judgement, unsigned count, unsigned long_ones) {
  bool started = false;
  for (unsigned i = 0; i < count; ++i)
    started = judgement.run_waited(i * long_ones / count != (i + 1) * long_ones / count) || started;
  return started;
}

// Reads ahead of one window, `long_ones` of them on the device; whether
// reading goes on after them.
bool window_of_reads(device_judgement& judgement, unsigned long_ones, first_bytes others) {
  bool go_on = true;
  for (unsigned i = 0; i < device_judgement::WINDOW; ++i)
    go_on = judgement.read_judged(i < long_ones ? first_bytes::on_device : others, false);
  return go_on;
}

TEST(device_judgement, one_long_wait_in_eight_starts_reading_ahead_within_a_window) {
  device_judgement judgement;
  EXPECT_FALSE(waits(judgement, 256, 31));
  EXPECT_TRUE(waits(judgement, 256, 32));
  // Long waits of an earlier window do not count in the next.
  device_judgement spread;
  EXPECT_FALSE(waits(spread, 256, 31));
  EXPECT_FALSE(waits(spread, 256, 31));
}

TEST(device_judgement, reading_goes_on_while_one_read_in_thirty_two_is_long) {
  const struct {
    unsigned long_reads;
    first_bytes others;
    bool goes_on;
  } cases[] = {
      {8, first_bytes::in_memory, true},
      {7, first_bytes::in_memory, false},
      {7, first_bytes::untold, false},
      {256, first_bytes::untold, true},
  };
  for (const auto& c : cases) {
    device_judgement judgement;
    judgement.reading_starts();
    EXPECT_EQ(window_of_reads(judgement, c.long_reads, c.others), c.goes_on) << c.long_reads;
  }
  // A read the system could not tell of counts by its time.
  device_judgement judgement;
  for (unsigned i = 0; i < device_judgement::WINDOW; ++i) judgement.read_judged(first_bytes::untold, i < 8);
  EXPECT_TRUE(judgement.read_judged(first_bytes::untold, false));
}

// Once the system said the data was in memory, a busy machine's long waits
// start reading ahead again only if they are half of a window.
TEST(device_judgement, data_the_system_said_was_in_memory_takes_half_the_waits_to_start_again) {
  device_judgement judgement;
  ASSERT_TRUE(waits(judgement, 256, 32));
  judgement.reading_starts();
  ASSERT_FALSE(window_of_reads(judgement, 0, first_bytes::in_memory));
  EXPECT_FALSE(waits(judgement, 256, 127));
  EXPECT_TRUE(waits(judgement, 256, 128));

  // Stopped with the system telling nothing, the usual eighth starts it.
  device_judgement untold;
  untold.reading_starts();
  ASSERT_FALSE(window_of_reads(untold, 0, first_bytes::untold));
  EXPECT_TRUE(waits(untold, 256, 32));
}

}  // namespace
