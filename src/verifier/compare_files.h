#pragma once

#include <cstdint>

#include "verifier/knowledge.h"

struct file_record;
class size_context;

// True when both files open and hold the same bytes, read block by block.
// What the comparisons of the size have learned decides a known difference
// without opening either, with the same console texts.
bool compare_files(file_record& record1, file_record& record2, std::uint64_t size, size_context& context);
