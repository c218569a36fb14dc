#include "scanner/size_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct found_file {
  std::u16string directory;
  std::u16string name;
  std::uint64_t size;
};

// The paths of the index's records, in their order.
std::vector<std::u16string> paths_of(const size_index& index) {
  std::vector<std::u16string> paths;
  for (const size_record& r : index.records()) paths.push_back(index.paths().file_path(r.file));
  return paths;
}

// Files as a walk finds them: each directory entered when its first file is
// found, the directories depth first, over two drives.
size_index walked(const std::vector<found_file>& files) {
  size_index index;
  for (const found_file& f : files) {
    const std::uint32_t directory = index.directory_entered(f.directory);
    index.record(f.size, directory, f.name);
  }
  return index;
}

// Every path comes back unit for unit: below siblings, back up several
// levels, on another drive, and with names that are not valid UTF-16.
TEST(size_index, gives_back_every_path_the_walk_had) {
  const std::u16string odd = std::u16string(u"odd") + char16_t(0xD800) + u"\U0001F600" + char16_t(0xDC00);
  const std::u16string long_name(300, u'n');
  const std::vector<found_file> files = {
      {u"D:\\", u"top.bin", 5},
      {u"D:\\a\\", u"x", 5},
      {u"D:\\a\\b\\", odd, 5},
      {u"D:\\a\\bb\\", u"y", 5},
      {u"D:\\a\\bb\\c\\" + long_name + u"\\", long_name, 5},
      {u"D:\\ab\\", u"z", 5},
      {u"E:\\", u"e", 5},
      {u"E:\\D:\\a\\", u"w", 5},
  };
  const size_index index = walked(files);
  std::vector<std::u16string> expected;
  for (const found_file& f : files) expected.push_back(f.directory + f.name);
  EXPECT_EQ(paths_of(index), expected);
}

// The pass's order: sizes from the largest down (above 4 GiB too), each the
// file found last first, and no size of one file.
TEST(size_index, arranges_the_groups_of_two_or_more_largest_first) {
  constexpr std::uint64_t HUGE_SIZE = 0x100000005ULL;
  size_index index = walked({
      {u"D:\\", u"a1", 100},
      {u"D:\\", u"only", 7},
      {u"D:\\s\\", u"h1", HUGE_SIZE},
      {u"D:\\s\\", u"a2", 100},
      {u"D:\\", u"b1", 0x100000000ULL + 100},
      {u"D:\\t\\", u"h2", HUGE_SIZE},
      {u"D:\\t\\", u"a3", 100},
      {u"D:\\t\\", u"z1", 0},
      {u"D:\\", u"z2", 0},
  });
  index.arrange();
  EXPECT_EQ(paths_of(index), (std::vector<std::u16string>{u"D:\\t\\h2", u"D:\\s\\h1", u"D:\\t\\a3", u"D:\\s\\a2",
                                                          u"D:\\a1", u"D:\\z2", u"D:\\t\\z1"}));
  std::vector<std::pair<std::uint64_t, std::size_t>> groups;
  for (std::size_t at = 0; at < index.records().size();) {
    const size_group group = index.group_at(at);
    groups.emplace_back(group.size, group.files.size());
    at += group.files.size();
  }
  EXPECT_EQ(groups, (std::vector<std::pair<std::uint64_t, std::size_t>>{{HUGE_SIZE, 2}, {100, 3}, {0, 2}}));
}

}  // namespace
