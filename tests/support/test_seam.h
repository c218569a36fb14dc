// What the tests can make the platform layer do that a real run cannot be
// made to do on demand. Only the test build has it: its platform layer is
// built with these hooks, the shipped program's without.
#pragma once

#include <functional>
#include <string>

#include "platform/hooks.h"

namespace platform::test_seam {

// From now on the console's bytes are appended to *into instead of being
// written to standard output; nullptr writes them out again. Whatever was
// waiting in the console buffer is written out first.
void capture_console(std::string* into);
// The same, as a console would receive the text: UTF-16, formatted bytes as
// the characters U+0000..U+00FF.
void capture_console_text(std::u16string* into);
// How many writes the console's text has taken so far.
unsigned long console_writes();

using operation = hook_point;

// The nth call of the operation from now on (the next one is 1) fails, with
// the given Windows error code where the operation sets one. Further plans
// for the same operation count from the first; 0 takes them all back.
void fail_call(operation which, unsigned long nth, DWORD error);

// Runs the action once, just before the nth call of the operation from now
// on (the next one is 1): a tree changed between the walk and a comparison,
// or in the middle of either. Only read_file, read_open (an open of a file
// for reading) and enter_directory take actions; an empty one plans none.
void before_call(operation which, unsigned long nth, std::function<void()> action);

// From now on the read-ahead works as over a device that makes the run wait
// (on), or as the run's waits tell (off).
void device_slow(bool on);

// From now on paths are resolved one component at a time, as where the
// kernel cannot do it in one call (on), or as usual (off).
void open_by_components(bool on);

}  // namespace platform::test_seam
