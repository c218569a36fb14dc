// Runs on a drive served by a FUSE file system that fails as failing disks
// and network drives do: every fault is named or passed over, the run ends
// by itself, and no file is a copy that its bytes do not bear out.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "e2e/expected.h"
#include "e2e/runner.h"
#include "support/fixture.h"
#include "support/fuse_mount.h"

namespace {

using namespace e2e;

const std::string FOUND = "See kelvane.log file for log (UTF8)\n";
const std::string NOTHING = "nothing found\n";
const std::string PAIR_RECORD = "\r\n-- size=3,000,000\r\nD:\\b\\y.bin\r\nD:\\a\\x.bin\r\n";
const std::string ALL_THREE = comparing(" 35") + comparing(" 70") + comparing("100");

class fuse_run : public testing::Test {
 protected:
  void SetUp() override {
    if (const auto why = fixture::fuse_mount::unavailable()) GTEST_SKIP() << *why;
  }

  // The drive holds a/x.bin, then b/y.bin: y is the reference.
  void make_pair(const std::string& x, const std::string& y) {
    fixture::write_file(tree_ / "a" / "x.bin", x);
    fixture::write_file(tree_ / "b" / "y.bin", y);
  }

  run_result run(const std::vector<std::string>& faults, std::vector<std::string> args = {"D", "1000"}) {
    const fixture::fuse_mount drive(tree_.path(), faults);
    return run_kelvane(run_options{std::move(args), {{'d', drive.root()}}, start_.path()});
  }

  static std::string walk_of(const std::vector<std::string>& directories) {
    std::string walk;
    for (const std::string& directory : directories) walk += progress(directory);
    return walk + BLANK_LINE + "\n";
  }

  std::string start_of_pass(const char* min_size = "1000") const {
    return USAGE + settings(min_size, "D: ") + walk_of({"D:\\", "D:\\a\\", "D:\\b\\"});
  }

  fixture::temp_dir tree_;
  fixture::temp_dir start_;
};

TEST_F(fuse_run, a_served_pair_is_found_as_on_a_disk) {
  const std::string content = fixture::pattern(3000000, 1);
  make_pair(content, content);
  const run_result r = run({});
  EXPECT_EQ(after_banner(r), start_of_pass() + ALL_THREE + PAIR_RECORD + FOUND);
  EXPECT_EQ(r.log, PAIR_RECORD);
}

// A read fails in the first or the second file of the comparison, in its
// first block or a later one: the file is named once and the pair is not
// called identical.
TEST_F(fuse_run, a_read_error_is_named_wherever_it_comes) {
  const std::string content = fixture::pattern(3000000, 2);
  make_pair(content, content);
  const struct {
    std::string fault;
    std::string console;
  } cases[] = {
      {"/b/y.bin=read_error:0", comparing(" 35") + "cannot read file D:\\b\\y.bin\n"},
      {"/b/y.bin=read_error:2500000", ALL_THREE + "cannot read file D:\\b\\y.bin\n"},
      {"/a/x.bin=read_error:100", comparing(" 35") + "cannot read file D:\\a\\x.bin\n"},
      {"/a/x.bin=read_error:1500000", comparing(" 35") + comparing(" 70") + "cannot read file D:\\a\\x.bin\n"},
  };
  for (const auto& c : cases) {
    const run_result r = run({c.fault});
    EXPECT_EQ(after_banner(r), start_of_pass() + c.console + NOTHING) << c.fault;
    EXPECT_FALSE(r.log) << c.fault;
    EXPECT_EQ(r.exit_code, 0) << c.fault;
  }
}

// What a file's length says and what its bytes are differ. Only the bytes
// count: a file whose bytes run past its length is not the file its length
// describes, and one whose bytes end early is not read whole.
TEST_F(fuse_run, a_file_is_a_copy_only_as_far_as_its_bytes_go) {
  const std::string content = fixture::pattern(3000000, 3);
  const std::string longer = content + fixture::pattern(4096, 4);
  const struct {
    const char* what;
    std::string x;
    std::string y;
    std::vector<std::string> faults;
    std::string console;
  } cases[] = {
      {"the reference longer than its length", content, longer, {"/b/y.bin=length:3000000"}, ALL_THREE},
      {"the copy longer than its length", longer, content, {"/a/x.bin=length:3000000"}, ALL_THREE},
      {"both longer alike", longer, longer, {"/a/x.bin=length:3000000", "/b/y.bin=length:3000000"}, ALL_THREE},
      {"the copy shorter than its length",
       content.substr(0, 2000000),
       content,
       {"/a/x.bin=length:3000000"},
       comparing(" 35") + comparing(" 70")},
      {"the copy one byte longer", content + "x", content, {"/a/x.bin=length:3000000"}, ALL_THREE},
  };
  for (const auto& c : cases) {
    make_pair(c.x, c.y);
    const run_result r = run(c.faults);
    EXPECT_EQ(after_banner(r), start_of_pass() + c.console + NOTHING) << c.what;
    EXPECT_FALSE(r.log) << c.what;
    EXPECT_EQ(r.exit_code, 0) << c.what;
  }
}

TEST_F(fuse_run, a_file_that_says_it_is_empty_is_read_to_its_end) {
  make_pair("", "not empty");
  const run_result lying = run({"/b/y.bin=length:0"}, {"D", "0"});
  EXPECT_EQ(after_banner(lying), start_of_pass("0") + comparing("100") + NOTHING);
  EXPECT_FALSE(lying.log);

  make_pair("", "");
  const run_result empty = run({}, {"D", "0"});
  const std::string record = "\r\n-- size=\r\nD:\\b\\y.bin\r\nD:\\a\\x.bin\r\n";
  EXPECT_EQ(after_banner(empty), start_of_pass("0") + comparing("100") + record + FOUND);
  EXPECT_EQ(empty.log, record);
}

TEST_F(fuse_run, a_file_whose_bytes_never_hold_still_is_no_copy) {
  const std::string content = fixture::pattern(3000000, 5);
  make_pair(content, content);
  const run_result r = run({"/a/x.bin=changing"});
  EXPECT_EQ(after_banner(r), start_of_pass() + comparing(" 35") + NOTHING);
  EXPECT_FALSE(r.log);
}

TEST_F(fuse_run, what_cannot_be_listed_stated_or_opened_is_passed_over) {
  const std::string content = fixture::pattern(3000000, 6);
  make_pair(content, content);
  fixture::write_file(tree_ / "c" / "hidden.bin", content);
  fixture::write_file(tree_ / "d" / "unstated.bin", content);
  const std::string walk =
      USAGE + settings("1000", "D: ") + walk_of({"D:\\", "D:\\a\\", "D:\\b\\", "D:\\c\\", "D:\\d\\"});

  // Neither c's file nor d's is seen: the pair stands alone.
  const run_result passed_over = run({"/c=list_error", "/d/unstated.bin=stat_error"});
  EXPECT_EQ(after_banner(passed_over), walk + ALL_THREE + PAIR_RECORD + FOUND);
  EXPECT_EQ(passed_over.log, PAIR_RECORD);

  std::filesystem::remove_all(tree_ / "c");
  std::filesystem::remove_all(tree_ / "d");
  const run_result unopened = run({"/a/x.bin=open_error"});
  EXPECT_EQ(after_banner(unopened), start_of_pass() + "cannot open file D:\\a\\x.bin\n" + NOTHING);
  EXPECT_FALSE(unopened.log);
}

TEST_F(fuse_run, a_slow_device_is_waited_for) {
  const std::string content = fixture::pattern(3000000, 7);
  make_pair(content, content);
  const run_result r = run({"/b/y.bin=slow:20"});
  EXPECT_EQ(after_banner(r), start_of_pass() + ALL_THREE + PAIR_RECORD + FOUND);
  EXPECT_EQ(r.log, PAIR_RECORD);
}

// A device that stops answering holds the run where it reads, and only
// there: once it answers again, the run ends with its whole result.
TEST_F(fuse_run, a_device_that_stops_answering_holds_the_run_until_it_answers) {
  const std::string content = fixture::pattern(3000000, 8);
  make_pair(content, content);
  const fixture::fuse_mount drive(tree_.path(), {"/b/y.bin=hang"});
  auto running = std::async(std::launch::async, [&] {
    return run_kelvane(run_options{{"D", "1000"}, {{'d', drive.root()}}, start_.path()});
  });
  const auto hung = drive.control() / "hung";
  for (int waited = 0; waited < 1000 && !std::filesystem::exists(hung); ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(std::filesystem::exists(hung));
  EXPECT_EQ(running.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  std::filesystem::create_directory(drive.control() / "release");
  const run_result r = running.get();
  EXPECT_EQ(after_banner(r), start_of_pass() + ALL_THREE + PAIR_RECORD + FOUND);
  EXPECT_EQ(r.log, PAIR_RECORD);
  EXPECT_EQ(r.exit_code, 0);
}

// Every fault at once, among true copies: the run ends by itself and logs
// those copies and nothing else.
TEST_F(fuse_run, a_drive_failing_every_way_at_once_keeps_the_true_copies) {
  const std::string one = fixture::pattern(3000000, 9);
  const std::string two = fixture::pattern(2000000, 10);
  fixture::write_file(tree_ / "good" / "one1.bin", one);
  fixture::write_file(tree_ / "good" / "one2.bin", one);
  fixture::write_file(tree_ / "good" / "two1.bin", two);
  fixture::write_file(tree_ / "good" / "two2.bin", two);
  fixture::write_file(tree_ / "bad" / "longer.bin", one + "more");
  fixture::write_file(tree_ / "bad" / "shorter.bin", one.substr(0, 10));
  fixture::write_file(tree_ / "bad" / "unread.bin", one);
  fixture::write_file(tree_ / "bad" / "unopened.bin", one);
  fixture::write_file(tree_ / "bad" / "changing.bin", two);
  fixture::write_file(tree_ / "bad" / "slow.bin", two);
  fixture::write_file(tree_ / "bad" / "unstated.bin", two);
  fixture::write_file(tree_ / "unlisted" / "two3.bin", two);
  const run_result r =
      run({"/bad/longer.bin=length:3000000", "/bad/shorter.bin=length:3000000", "/bad/unread.bin=read_error:1048576",
           "/bad/unopened.bin=open_error", "/bad/changing.bin=changing", "/bad/slow.bin=slow:5",
           "/bad/unstated.bin=stat_error", "/unlisted=list_error"});
  EXPECT_EQ(r.exit_code, 0);
  // The slow file is a true copy of "two", however slowly it is read.
  EXPECT_EQ(r.log,
            "\r\n-- size=3,000,000\r\nD:\\good\\one2.bin\r\nD:\\good\\one1.bin\r\n"
            "\r\n-- size=2,000,000\r\nD:\\good\\two2.bin\r\nD:\\good\\two1.bin\r\nD:\\bad\\slow.bin\r\n");
  EXPECT_NE(r.out.find("cannot read file D:\\bad\\unread.bin\n"), std::string::npos);
  EXPECT_NE(r.out.find("cannot open file D:\\bad\\unopened.bin\n"), std::string::npos);
  EXPECT_TRUE(r.out.ends_with(FOUND));
}

}  // namespace
