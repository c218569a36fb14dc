#pragma once

#include "scanner/size_index.h"
#include "verifier/knowledge.h"

// The first segment of every file the duplicate pass will compare, read
// after the walk and before the first size: in the walk's order, which is
// the order of the file ids and the cheapest for the kernel and the device,
// and on `threads` threads at once (the caller's among them), so that the
// processors and the device's depth serve it. The pass's order then
// decides, but need not read: most pairs of a size differ in their first
// bytes. The files whose first segment is another's of their size have
// their second read after, the same way: those alike in their first bytes
// mostly differ in their next. `index` is arranged; a small one is read on
// the caller's thread alone.
first_segments read_first_segments(const size_index& index, unsigned threads);
