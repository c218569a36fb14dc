// The hooks of the test build, where tests plan faults and actions and take
// the console's text (support/test_seam.h).
#pragma once

#include <cstddef>

#include "platform/platform.h"

namespace platform::hooks {

bool fails(hook_point which, DWORD& error);
void before(hook_point which);
bool by_components();
console_taken console_taken_as();
bool console_changed();
bool took_console_bytes(const char* bytes, std::size_t size);
bool took_console_text(const char16_t* text, std::size_t length);
bool device_slow();

}  // namespace platform::hooks
