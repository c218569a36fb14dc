#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// Appends one text to the log in UTF-8 and echoes it on the console.
void write_log(std::u16string log_path, std::u16string text);

// Texts that become known together, in one append, echoed in order. When the
// append cannot be made whole, nothing of it stays and they are written one
// at a time as above, each failure named where it happens.
void write_log(const std::u16string& log_path, std::initializer_list<std::u16string_view> texts);
