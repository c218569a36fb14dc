#include "verifier/compare_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "support/capture.h"
#include "support/fixture.h"
#include "support/group.h"
#include "support/test_seam.h"
#include "verifier/size_context.h"

namespace {

// Files of one size, as the duplicate pass hands them to the verifier: what
// one comparison learns serves the next ones of the same set.
class one_size {
 public:
  one_size(std::initializer_list<std::u16string> paths, std::uint64_t size)
      : paths_(paths), context_(size, paths_.store, paths_.files), size_(size) {}
  bool compare(std::size_t first, std::size_t second) {
    return compare_files(context_[index(first)], context_[index(second)], size_, context_);
  }

 private:
  static std::uint32_t index(std::size_t at) { return static_cast<std::uint32_t>(at); }

  paths_in_group paths_;
  size_context context_;
  std::uint64_t size_;
};

struct compare_case {
  const char* what;
  std::string first;
  std::string second;
  std::uint64_t size;  // as the walk recorded it
  bool identical;
  std::string console;
};

std::string progress(const char* percent) { return std::string("comparing... ") + percent + "%\r"; }

TEST(compare_files, reads_in_step_and_shows_each_block_pair) {
  const std::string half = fixture::pattern(1500000, 1);
  std::string last_byte_differs = half;
  last_byte_differs.back() ^= 1;
  std::string first_byte_differs = half;
  first_byte_differs.front() ^= 1;
  const std::string mib = fixture::pattern(BUF_SIZE, 2);
  const std::string two_mib = fixture::pattern(2 * BUF_SIZE, 3);
  const std::string small = fixture::pattern(1000, 4);

  const compare_case cases[] = {
      {"shorter than a block", small, small, 1000, true, progress("100")},
      {"one block exactly", mib, mib, BUF_SIZE, true, progress("100") + progress("100")},
      {"two blocks exactly", two_mib, two_mib, 2 * BUF_SIZE, true, progress(" 50") + progress("100") + progress("100")},
      {"differ in the first block", first_byte_differs, half, 1500000, false, progress(" 70")},
      {"differ in the last byte", last_byte_differs, half, 1500000, false, progress(" 70") + progress("100")},
      {"both grew", small + "x", small + "x", 100, true, progress("1001")},
      {"both shrank", small, small, 4000, true, progress(" 25")},
      {"both emptied", "", "", 1000, true, progress("  0")},
      {"empty files of size 0", "", "", 0, true, progress("100")},
      {"one file shrank", small, small.substr(0, 999), 1000, false, ""},
      {"one file grew past a block", mib + "x", mib, BUF_SIZE, false, progress("100")},
  };
  for (const compare_case& c : cases) {
    fixture::temp_dir dir;
    fixture::write_file(dir / "one", c.first);
    fixture::write_file(dir / "two", c.second);
    bool result = !c.identical;
    one_size files({fixture::windows_form(dir / "one"), fixture::windows_form(dir / "two")}, c.size);
    const std::string out = captured_output([&] { result = files.compare(0, 1); });
    EXPECT_EQ(result, c.identical) << c.what;
    EXPECT_EQ(out, c.console) << c.what;
  }
}

TEST(compare_files, names_the_first_file_that_cannot_be_opened_and_closes_the_other) {
  fixture::temp_dir dir;
  fixture::write_file(dir / "here", "same");
  fixture::write_file(dir / "also", "same");
  std::filesystem::create_hard_link(dir / "here", dir / "link");
  const std::u16string gone = fixture::windows_form(dir / "gone");
  const std::u16string link = fixture::windows_form(dir / "link");
  enum { here, also, gone_, link_ };
  one_size files({fixture::windows_form(dir / "here"), fixture::windows_form(dir / "also"), gone, link}, 4);
  const auto utf8 = [](const std::u16string& path) { return std::string(path.begin(), path.end()); };

  const struct {
    std::size_t first, second;
    std::string console;
  } cases[] = {
      {gone_, here, "cannot open file " + utf8(gone) + "\n"},
      {here, gone_, "cannot open file " + utf8(gone) + "\n"},
      {gone_, gone_, "cannot open file " + utf8(gone) + "\n"},
      {here, link_, "cannot open file " + utf8(link) + "\n"},
  };
  for (const auto& c : cases) {
    bool result = true;
    EXPECT_EQ(captured_output([&] { result = files.compare(c.first, c.second); }), c.console);
    EXPECT_FALSE(result);
    // Nothing stays open: the files can be compared again at once.
    bool again = false;
    captured_output([&] { again = files.compare(here, also); });
    EXPECT_TRUE(again);
  }
}

// A group whose files differ early is compared with itself again and again:
// what earlier comparisons read decides a pair without opening either file,
// with the same result and progress text. Knowledge of a file is taken again
// at its next real open once it has changed.
TEST(compare_files, decides_known_differences_without_opening) {
  fixture::temp_dir dir;
  std::u16string paths[4];
  for (unsigned i = 0; i < 4; ++i) {
    const std::string name = std::to_string(i);
    fixture::write_file(dir / name, fixture::pattern(1500000, i));
    paths[i] = fixture::windows_form(dir / name);
  }
  one_size files({paths[0], paths[1], paths[2], paths[3]}, 1500000);
  bool result = true;
  EXPECT_EQ(captured_output([&] { result = files.compare(0, 1); }), progress(" 70"));
  captured_output([&] { result = files.compare(0, 2); });

  bool opened = false;
  platform::test_seam::before_call(platform::test_seam::operation::read_open, 1, [&] { opened = true; });
  EXPECT_EQ(captured_output([&] { result = files.compare(1, 2); }), progress(" 70"));
  EXPECT_FALSE(result);
  EXPECT_FALSE(opened);

  // File times move in clock ticks, so the change waits for the next one.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  fixture::write_file(dir / "2", fixture::pattern(1500000, 1));
  fixture::write_file(dir / "3", fixture::pattern(1500000, 1));
  // Not opened, so not seen to have changed.
  EXPECT_EQ(captured_output([&] { result = files.compare(1, 2); }), progress(" 70"));
  EXPECT_FALSE(result);
  // Opened for real beside a file it knows nothing of: read anew.
  EXPECT_EQ(captured_output([&] { result = files.compare(2, 3); }), progress(" 70") + progress("100"));
  EXPECT_TRUE(result);
  EXPECT_EQ(captured_output([&] { result = files.compare(1, 2); }), progress(" 70") + progress("100"));
  EXPECT_TRUE(result);
  platform::test_seam::before_call(platform::test_seam::operation::read_open, 1, nullptr);
}

// Two files known equal over their first blocks, through a third, are read
// past those first: a difference found there needs none of them, and a copy
// is reported only once they are read too, in that comparison.
TEST(compare_files, reads_blocks_known_equal_last_and_only_for_a_copy) {
  const std::string beginning = fixture::pattern(2 * BUF_SIZE, 1);
  const std::string middle = fixture::pattern(BUF_SIZE, 2);
  const std::string end = fixture::pattern(BUF_SIZE + 100, 3);
  std::string other_middle = middle;
  other_middle[0] ^= 1;
  std::string other_end = end;
  other_end[0] ^= 1;
  fixture::temp_dir dir;
  const std::pair<const char*, std::string> contents[] = {{"x", beginning + other_middle + end},
                                                          {"a", beginning + middle + end},
                                                          {"b", beginning + middle + other_end},
                                                          {"c", beginning + middle + end}};
  for (const auto& [name, content] : contents) fixture::write_file(dir / name, content);
  const std::u16string a_path = fixture::windows_form(dir / "a");
  const std::uint64_t size = 4 * BUF_SIZE + 100;
  enum { x, a, b, c };
  one_size files(
      {fixture::windows_form(dir / "x"), a_path, fixture::windows_form(dir / "b"), fixture::windows_form(dir / "c")},
      size);
  const std::string to_block_3 = progress(" 25") + progress(" 50") + progress(" 75") + progress("100");
  bool result = true;
  for (const std::size_t other : {a, b, c}) {
    EXPECT_EQ(captured_output([&] { result = files.compare(x, other); }),
              progress(" 25") + progress(" 50") + progress(" 75"));
  }

  // Blocks 2 and 3 of a and b: 17 segments of each, then the first one of
  // block 3 tells them apart. A 37th read would be one of the first blocks.
  bool beginning_read = false;
  platform::test_seam::before_call(platform::test_seam::operation::read_file, 37, [&] { beginning_read = true; });
  EXPECT_EQ(captured_output([&] { result = files.compare(a, b); }), to_block_3);
  EXPECT_FALSE(result);
  EXPECT_FALSE(beginning_read);
  platform::test_seam::before_call(platform::test_seam::operation::read_file, 1, nullptr);

  // a and c are equal from block 2 to the end, 70 reads; the 71st is the
  // first of the blocks known equal, read last, before a copy is reported.
  platform::test_seam::fail_call(platform::test_seam::operation::read_file, 71, 30);
  EXPECT_EQ(captured_output([&] { result = files.compare(a, c); }),
            to_block_3 + progress("100") + "cannot read file " + std::string(a_path.begin(), a_path.end()) + "\n");
  EXPECT_FALSE(result);
  EXPECT_EQ(captured_output([&] { result = files.compare(a, c); }), to_block_3 + progress("100"));
  EXPECT_TRUE(result);
}

// Hard links: the second name of a file held by the comparison cannot be
// opened. Once known, every later comparison names it without trying.
TEST(compare_files, names_a_second_name_of_the_same_file_without_opening_it) {
  fixture::temp_dir dir;
  fixture::write_file(dir / "a", "same bytes");
  for (const char* link : {"b", "c"}) std::filesystem::create_hard_link(dir / "a", dir / link);
  const std::u16string paths[] = {fixture::windows_form(dir / "a"), fixture::windows_form(dir / "b"),
                                  fixture::windows_form(dir / "c")};
  enum { a, b, c };
  one_size files({paths[a], paths[b], paths[c]}, 10);
  const auto message = [&](std::size_t at) {
    return "cannot open file " + std::string(paths[at].begin(), paths[at].end()) + "\n";
  };
  bool result = true;
  EXPECT_EQ(captured_output([&] { result = files.compare(a, b); }), message(b));
  EXPECT_EQ(captured_output([&] { result = files.compare(a, c); }), message(c));
  // b was never opened: it is opened now, and then known as the same file.
  EXPECT_EQ(captured_output([&] { result = files.compare(b, c); }), message(c));

  bool opened = false;
  platform::test_seam::before_call(platform::test_seam::operation::read_open, 1, [&] { opened = true; });
  EXPECT_EQ(captured_output([&] { result = files.compare(a, c); }), message(c));
  EXPECT_EQ(captured_output([&] { result = files.compare(b, a); }), message(a));
  EXPECT_FALSE(result);
  EXPECT_FALSE(opened);
  platform::test_seam::before_call(platform::test_seam::operation::read_open, 1, nullptr);
}

}  // namespace
