/*
 * Runs scan_dir over temporary trees with its console output captured, and checks five things: the
 * progress line fitted to 63 characters, which files a minimum size admits and in what order, a
 * size of 4 GiB or more, an empty file with a minimum of 0, and a directory that cannot be
 * entered. The walk struct holds what one call fills in, and scan builds it. Tests that enter
 * directories reset the working directory to / at the end, because the walk leaves it in the last
 * directory it entered.
 */
#include "scanner/scan_dir.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "support/capture.h"
#include "support/fixture.h"

namespace {

// Narrows each UTF-16 unit to one char, so the result is right only for ASCII input.
std::string utf8(const std::u16string& ascii) { return std::string(ascii.begin(), ascii.end()); }

// What one scan_dir call fills in, together with the console text it wrote.
struct walk {
  size_list sizes;
  size_index files_by_size;
  std::string console;

  // The paths recorded, by size, each size's the one found last first.
  std::map<std::uint64_t, std::vector<std::u16string>> by_size() const {
    // Inserting each path at the front reverses the record order within a size: records a then b
    // of size 100 give {b, a}.
    std::map<std::uint64_t, std::vector<std::u16string>> found;
    for (const size_record& r : files_by_size.records()) {
      std::vector<std::u16string>& paths = found[r.size()];
      paths.insert(paths.begin(), files_by_size.paths().file_path(r.file));
    }
    return found;
  }
};

// Runs one scan into a fresh walk, capturing the console around the call.
walk scan(std::uint64_t min_size, const std::u16string& path) {
  walk w;
  w.console = captured_output([&] { scan_dir(min_size, path, w.sizes, w.files_by_size); });
  return w;
}

TEST(scan_dir, shows_each_directory_in_63_characters) {
  fixture::temp_dir dir;
  const std::u16string base = fixture::windows_form(dir.path()) + u"\\";
  // One directory per length from 59 to 64, each in its own branch.
  std::vector<std::u16string> paths;
  // The name is the two-digit length padded with 'n', so base + name + "\\" is exactly length
  // long: base.size() + 2 + (length - base.size() - 3) + 1 = length.
  for (std::size_t length = 59; length <= 64; ++length) {
    const std::string name = std::to_string(length) + std::string(length - base.size() - 3, 'n');
    std::filesystem::create_directory(dir / name);
    paths.push_back(base + std::u16string(name.begin(), name.end()) + u"\\");
    ASSERT_EQ(paths.back().size(), length);
  }
  const walk w = scan(0, base);

  const std::u16string& p61 = paths[2];
  const std::u16string& p64 = paths[5];
  // Paths of 59 and 60 are padded with spaces to 63. Longer ones keep their first three
  // characters, then "...", then drop as many characters as needed: 61 drops one (3 + 3 + 57 =
  // 63), and 64 drops four.
  const std::vector<std::string> shown = {
      utf8(paths[0]) + "    ",
      utf8(paths[1]) + "   ",
      utf8(p61.substr(0, 3)) + "..." + utf8(p61.substr(4)),
      utf8(paths[3].substr(0, 3)) + "..." + utf8(paths[3].substr(5)),
      utf8(paths[4].substr(0, 3)) + "..." + utf8(paths[4].substr(6)),
      utf8(p64.substr(0, 3)) + "..." + utf8(p64.substr(7)),
  };
  // The base itself is shown first, padded to 63, and every line ends in "\r" rather than a
  // newline.
  std::string expected = "phase 1: " + utf8(base) + std::string(63 - base.size(), ' ') + "\r";
  for (const std::string& text : shown) {
    EXPECT_EQ(text.size(), 63u);
    expected += "phase 1: " + text + "\r";
  }
  EXPECT_EQ(w.console, expected);
}

TEST(scan_dir, records_files_of_at_least_min_size_the_one_found_last_first) {
  fixture::temp_dir dir;
  fixture::write_file(dir / "a" / "A.bin", std::string(100, 'a'));
  fixture::write_file(dir / "b" / "B.bin", std::string(100, 'b'));
  fixture::write_file(dir / "b" / "small", std::string(99, 'b'));
  // .profile is a plain file and is recorded. The .git and ..data directories are not entered, as
  // the expected paths and the absence of .git on the console show.
  fixture::write_file(dir / ".profile", std::string(100, 'p'));
  fixture::write_file(dir / ".git" / "hidden", std::string(100, 'g'));
  fixture::write_file(dir / "..data" / "hidden", std::string(100, 'g'));
  // Listed after two subdirectories: the parent's listing goes on.
  fixture::write_file(dir / "c.bin", std::string(100, 'c'));
  fixture::write_file(dir / "z" / "big", std::string(200, 'z'));
  const std::u16string base = fixture::windows_form(dir.path()) + u"\\";

  const walk w = scan(100, base);
  // Five files reach 100 bytes: A.bin, B.bin, .profile, c.bin and big; small, at 99, is below the
  // minimum.
  EXPECT_EQ(w.sizes.recorded, 5u);
  const std::map<std::uint64_t, std::vector<std::u16string>> expected = {
      {100, {base + u"c.bin", base + u"b\\B.bin", base + u"a\\A.bin", base + u".profile"}},
      {200, {base + u"z\\big"}},
  };
  EXPECT_EQ(w.by_size(), expected);
  // Four progress lines: one for the base and one each for a, b and z.
  EXPECT_EQ(count_of(w.console, "phase 1: "), 4);
  EXPECT_EQ(count_of(w.console, ".git"), 0);
  // The walk leaves the working directory where it last went.
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(dir / "z"));
  std::filesystem::current_path("/");
}

TEST(scan_dir, records_a_file_of_4_gib_or_more_with_its_whole_size) {
  fixture::temp_dir dir;
  fixture::write_file(dir / "huge", "");
  std::filesystem::resize_file(dir / "huge", 0x100000005ULL);  // sparse, takes no space
  fixture::write_file(dir / "small", std::string(5, 's'));
  // A minimum of exactly 2^32 leaves small out, and keeps huge only if its size is read in full;
  // cut to 32 bits, its size would be 5.
  const walk w = scan(0x100000000ULL, fixture::windows_form(dir.path()) + u"\\");
  EXPECT_EQ(w.sizes.recorded, 1u);
  EXPECT_EQ(w.files_by_size.records().at(0).size(), 0x100000005ULL);
  std::filesystem::current_path("/");
}

// With a minimum of 0, a zero-byte file meets the bound and is recorded.
TEST(scan_dir, with_min_size_0_records_empty_files) {
  fixture::temp_dir dir;
  fixture::write_file(dir / "empty", "");
  const walk w = scan(0, fixture::windows_form(dir.path()) + u"\\");
  EXPECT_EQ(w.sizes.recorded, 1u);
  EXPECT_EQ(w.files_by_size.records().at(0).size(), 0u);
  std::filesystem::current_path("/");
}

TEST(scan_dir, names_a_directory_it_cannot_enter_and_records_nothing_below) {
  fixture::temp_dir dir;
  const std::u16string missing = fixture::windows_form(dir / "missing") + u"\\";
  const walk w = scan(0, missing);
  // The directory is named in brackets on one newline-ended line, with no progress line before it.
  EXPECT_EQ(w.console, "cannot change directory to [" + utf8(missing) + "]\n");
  EXPECT_TRUE(w.sizes.empty());
}

}  // namespace
