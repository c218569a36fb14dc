#pragma once

#include <cstdint>

#include "verifier/knowledge.h"

struct file_record;
class size_context;

// True when both files open and hold the same bytes, read block by block.
// What the comparisons of the size have learned decides a known difference
// without opening either, with the same console texts.
bool compare_files(file_record& record1, file_record& record2, std::uint64_t size, size_context& context);

// The records from `at` on, while they come one after another in the
// context's group, that earlier opens found to be other names of the file
// of `reference`: each named as its comparison with the reference would
// name it, without the comparison. The first record that is not one.
std::uint32_t name_other_names(const file_record& reference, size_context& context, std::uint32_t at);
