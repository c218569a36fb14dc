// A group of files of one size, as the duplicate pass hands one to the
// verifier: the paths given, in that order.
#pragma once

#include <string>
#include <vector>

#include "scanner/path_store.h"
#include "scanner/size_index.h"

using path_list = std::vector<std::u16string>;

struct paths_in_group {
  explicit paths_in_group(const path_list& paths) {
    const std::uint32_t top = store.add_directory(path_store::NONE, u"");
    for (const std::u16string& path : paths) files.push_back(size_record{0, 0, store.add_file(top, path)});
  }

  path_store store;
  std::vector<size_record> files;
};
