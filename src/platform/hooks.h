// The points where the tests can plan a fault or an action, or take the
// console's text. What happens there comes from hook_calls.h, found on the
// include path: the shipped program's is empty and folds away entirely; the
// test build links its own (tests/support/hooked).
#pragma once

namespace platform {

enum class hook_point { read_file, write_file, malloc, get_current_directory, read_open, enter_directory };
enum class console_taken { not_at_all, as_bytes, as_text };

}  // namespace platform

#include "hook_calls.h"
