#pragma once

#include <string_view>

// Writes one text to the console unchanged, in one piece.
void print_console(std::u16string_view text);
