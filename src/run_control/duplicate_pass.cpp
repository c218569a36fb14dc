#include "run_control/duplicate_pass.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "output/format_size.h"
#include "output/print_console.h"
#include "platform/platform.h"
#include "verifier/check_group.h"

namespace {

// Every distinct size once, largest first. The list holds one entry per
// recorded file, scattered in memory: it is sorted as an array, which makes
// the same list.
void order_sizes(size_list& sizes) {
  std::vector<std::uint64_t> ordered(sizes.begin(), sizes.end());
  std::sort(ordered.begin(), ordered.end(), std::greater<>());
  ordered.erase(std::unique(ordered.begin(), ordered.end()), ordered.end());
  sizes.assign(ordered.begin(), ordered.end());
}

}  // namespace

int duplicate_pass(size_list& sizes, size_map& files_by_size, const std::u16string& log_path,
                   const std::u16string& cur_dir, const start_log& start) {
  order_sizes(sizes);
  bool found_any = false;

  print_console(u"\n");
  for (const std::uint64_t s : sizes) {
    const path_group& paths = files_by_size[s];
    if (paths.size() < 2) continue;
    // What the checks of this size learn lives as long as the size is in hand.
    size_context group(s, paths);
    while (group.count() > 1) {
      while (check_group(log_path, group, s, format_size(s))) found_any = true;
    }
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
