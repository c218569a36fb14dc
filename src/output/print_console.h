#pragma once

#include <string_view>

#include "platform/platform.h"

// Writes one text to the console unchanged, in one piece.
void print_console(std::u16string_view text);
// The same for a text written many times, made for that once.
void print_console(const platform::console_text& text);
// The texts of a run from its `from`-th on, each as if written alone.
void print_console(const platform::console_run& run, std::size_t from);
