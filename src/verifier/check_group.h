#pragma once

#include <cstdint>
#include <string>

#include "verifier/size_context.h"

// Takes the group's first record as reference, logs it with every identical
// file as one record and takes them out of the group. True when a copy was
// found.
bool check_group(std::u16string log_path, size_context& group, std::uint64_t size, std::u16string size_text);
