// The shipped program plans no fault and takes no console text: every hook
// is empty, and nothing of them is left in the program.
#pragma once

#include <string>

#include "platform/platform.h"

namespace platform::hooks {

// True when this call is to fail, with error set to the code to report.
inline bool fails(hook_point, DWORD&) { return false; }
// Runs what is planned before this call.
inline void before(hook_point) {}
// Whether paths are to be resolved one component at a time.
inline bool by_components() { return false; }
// Where the console's bytes or text go instead of standard output, if
// anywhere; and whether that changed since the last time this was asked.
inline std::string* console_bytes() { return nullptr; }
inline std::u16string* console_text() { return nullptr; }
inline bool console_changed() { return false; }
// The console's buffer was written out.
inline void console_flushed() {}
// Whether the run is to read ahead as over a device that makes it wait.
inline bool device_slow() { return false; }

}  // namespace platform::hooks
