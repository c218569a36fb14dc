#include "run_control/duplicate_pass.h"

#include <vector>

#include "output/format_size.h"
#include "output/print_console.h"
#include "platform/platform.h"
#include "verifier/check_group.h"

namespace {

// The files whose first bytes the comparisons read, group by group in the
// order of the pass.
std::vector<const std::u16string*> files_compared(const size_map& files_by_size) {
  std::vector<const std::u16string*> order;
  for (auto at = files_by_size.rbegin(); at != files_by_size.rend(); ++at) {
    if (at->second.size() < 2) continue;
    for (const std::u16string& path : at->second) order.push_back(&path);
  }
  return order;
}

}  // namespace

int duplicate_pass(size_map& files_by_size, const std::u16string& log_path, const std::u16string& cur_dir,
                   read_ahead& ahead, const start_log& start) {
  bool found_any = false;
  ahead.files(files_compared(files_by_size));
  std::size_t position = 0;

  print_console(u"\n");
  // Every recorded size once, largest first: the index's keys from its end.
  // A size list of one entry per file, scattered in memory, would have to be
  // sorted, and each of its sizes looked up in the index again.
  for (auto at = files_by_size.rbegin(); at != files_by_size.rend(); ++at) {
    const std::uint64_t s = at->first;
    const path_group& paths = at->second;
    if (paths.size() < 2) continue;
    // What the checks of this size learn lives as long as the size is in hand.
    size_context group(s, paths);
    while (group.count() > 1) {
      ahead.reached(position + paths.size() - group.count());
      while (check_group(log_path, group, s, format_size(s))) found_any = true;
    }
    position += paths.size();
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
