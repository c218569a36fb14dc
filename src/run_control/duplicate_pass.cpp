#include "run_control/duplicate_pass.h"

#include <vector>

#include "output/format_size.h"
#include "output/print_console.h"
#include "platform/platform.h"
#include "run_control/first_reads.h"
#include "verifier/check_group.h"

int duplicate_pass(size_index& files_by_size, const std::u16string& log_path, const std::u16string& cur_dir,
                   read_ahead& ahead, const start_log& start) {
  bool found_any = false;
  files_by_size.arrange();
  // The files whose first bytes the comparisons read, group by group in the
  // order of the pass; the index is not changed while the reading ahead lasts.
  const std::vector<size_record>& arranged = files_by_size.records();
  const path_store& paths = files_by_size.paths();
  // What the files' first bytes tell is known from the first size on.
  const first_segments first = read_first_segments(files_by_size, read_ahead_threads());
  ahead.files(arranged.size(), [&arranged, &paths](std::size_t at) { return paths.file_path(arranged[at].file); });

  print_console(u"\n");
  // Every size of two files or more once, largest first.
  for (std::size_t at = 0; at < arranged.size();) {
    const size_group same = files_by_size.group_at(at);
    const std::uint64_t s = same.size;
    // What the checks of this size learn lives as long as the size is in hand.
    size_context group(s, paths, same.files, size_context::INDEXED_FROM, &first);
    while (group.count() > 1) {
      ahead.reached(at + same.files.size() - group.count());
      while (check_group(log_path, group, s, format_size(s))) found_any = true;
    }
    at += same.files.size();
  }

  // A start directory that could not be named was said so at the start.
  const bool home = !cur_dir.empty() && platform::SetCurrentDirectoryW(cur_dir.c_str()) != platform::FALSE;
  if (!home && !cur_dir.empty()) print_console(u"cannot change directory to [" + cur_dir + u"]\n");
  if (!found_any) {
    print_console(u"nothing found\n");
    // This run wrote no log, and the start removed any earlier one it could.
    // Away from the start directory, gone or taken over by another, the bare
    // name would name a file elsewhere.
    if (home) remove_earlier_log(start);
  } else if (log_written(log_path, home)) {
    print_console(u"See kelvane.log file for log (UTF8)\n");
  }
  return 0;
}
