// The hooks of the test build, where tests plan faults and actions and take
// the console's text (support/test_seam.h).
#pragma once

#include <string>

#include "platform/platform.h"

namespace platform::hooks {

bool fails(hook_point which, DWORD& error);
void before(hook_point which);
bool by_components();
std::string* console_bytes();
std::u16string* console_text();
bool console_changed();
void console_flushed();
bool device_slow();

}  // namespace platform::hooks
