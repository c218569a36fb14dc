// The shipped program plans no fault and takes no console text: every hook
// is empty, and nothing of them is left in the program.
#pragma once

#include <cstddef>

#include "platform/platform.h"

namespace platform::hooks {

// True when this call is to fail, with error set to the code to report.
inline bool fails(hook_point, DWORD&) { return false; }
// Runs what is planned before this call.
inline void before(hook_point) {}
// Whether paths are to be resolved one component at a time.
inline bool by_components() { return false; }
// Whether the console's bytes or text go elsewhere than standard output;
// and whether that changed since the last time this was asked.
inline console_taken console_taken_as() { return console_taken::not_at_all; }
inline bool console_changed() { return false; }
// The console's buffer is written out: true when the hook took it.
inline bool took_console_bytes(const char*, std::size_t) { return false; }
inline bool took_console_text(const char16_t*, std::size_t) { return false; }
// Whether the run is to read ahead as over a device that makes it wait.
inline bool device_slow() { return false; }

}  // namespace platform::hooks
