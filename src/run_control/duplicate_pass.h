#pragma once

#include <string>

#include "platform/platform.h"
#include "run_control/read_ahead.h"
#include "run_control/start_log.h"
#include "scanner/size_index.h"

// Phase 2: every group of two or more paths, largest size first, checked
// until fewer than two paths remain; then the closing lines, which point at
// the log only when this run wrote it. The read-ahead is told which files
// the comparisons will read, and how far they have come. Returns the exit
// code.
int duplicate_pass(size_index& files_by_size, const std::u16string& log_path, const std::u16string& cur_dir,
                   read_ahead& ahead, const start_log& start = {});
