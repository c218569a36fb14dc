// A run over a tree that others write to while it runs: it never leaves its
// drives, never writes a file that is not its log, and never calls bytes
// identical that were not identical at one moment.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "e2e/expected.h"
#include "e2e/runner.h"
#include "support/fixture.h"

namespace {

using namespace e2e;

const std::string NOTHING = "nothing found\n";
const std::string FOUND = "See kelvane.log file for log (UTF8)\n";

// Every case runs twice: with paths resolved by openat2, and one component
// at a time, as where the kernel has no openat2.
class containment : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // The tree is changed from a shell while the run goes on.
    if (under_wine()) GTEST_SKIP() << "Linux file system only";
  }

  // With the read-ahead at work as over a slow device: it must change nothing.
  std::map<std::string, std::string> resolving(std::map<std::string, std::string> faults) const {
    if (GetParam()) faults["KELVANE_TEST_BY_COMPONENTS"] = "1";
    faults["KELVANE_TEST_READ_AHEAD"] = "1";
    return faults;
  }

  run_result run(std::vector<std::string> args, std::map<std::string, std::string> faults,
                 const std::filesystem::path& start) {
    return run_kelvane(run_options{std::move(args), {{'d', d_.path()}}, start, false, resolving(std::move(faults))});
  }
  run_result run(std::vector<std::string> args, std::map<std::string, std::string> faults) {
    return run(std::move(args), std::move(faults), start_.path());
  }

  std::string d(const std::string& relative) const { return (d_ / relative).string(); }

  fixture::temp_dir start_;
  fixture::temp_dir d_;
  fixture::temp_dir outside_;
};

TEST_P(containment, a_directory_swapped_for_a_link_after_its_parent_was_listed_is_not_entered) {
  fixture::write_file(d_ / "a" / "small", "x");
  std::filesystem::create_directory(d_ / "zzz");
  const std::string copy = fixture::pattern(2000, 1);
  fixture::write_file(outside_ / "one.bin", copy);
  fixture::write_file(outside_ / "two.bin", copy);
  // Entered third: the root, a, then zzz.
  const run_result r =
      run({"D", "1000"}, {{"KELVANE_TEST_BEFORE_ENTER",
                           "3:rmdir " + d("zzz") + " && ln -s " + outside_.path().string() + " " + d("zzz")}});
  EXPECT_EQ(after_banner(r), USAGE + settings("1000", "D: ") + progress("D:\\") + progress("D:\\a\\") +
                                 "cannot change directory to [D:\\zzz\\]\n" + BLANK_LINE + "no files at all\r\n");
  EXPECT_FALSE(r.log);
}

// The walk lists its first directories alone; below those that come after,
// its threads list ahead of it. z/zzz is entered 73rd (the root, a00 to a69,
// z), after the threads have listed it: they have a tenth of a second.
class changed_ahead : public containment {
 protected:
  void SetUp() override {
    containment::SetUp();
    for (int i = 100; i < 170; ++i) std::filesystem::create_directories(d_ / "a" += std::to_string(i));
    fixture::write_file(outside_ / "new.bin", fixture::pattern(2000, 2));
    fixture::write_file(outside_ / "newer.bin", fixture::pattern(2000, 2));
  }

  run_result run_changed(const std::string& change) {
    std::filesystem::remove(start_ / "kelvane.log");
    return run({"D", "1000"}, {{"KELVANE_TEST_BEFORE_ENTER", "73:sleep 0.1 && " + change}});
  }

  std::string copy_in() const { return "cp " + outside_.path().string() + "/*.bin " + d("z/zzz"); }

  const std::string record = "\r\n-- size=2,000\r\nD:\\z\\zzz\\newer.bin\r\nD:\\z\\zzz\\new.bin\r\n";
};

TEST_P(changed_ahead, a_directory_swapped_for_another_after_it_was_listed_ahead_is_listed_as_it_is_now) {
  const std::string copy = fixture::pattern(2000, 1);
  fixture::write_file(d_ / "z" / "zzz" / "old.bin", copy);
  fixture::write_file(d_ / "z" / "zzz" / "older.bin", copy);
  const run_result r =
      run_changed("mv " + d("z/zzz") + " " + d("z/gone") + " && mkdir " + d("z/zzz") + " && " + copy_in());
  EXPECT_EQ(r.log, record);
}

// The same directory, changed: removed and made again (which may give it
// its old index), or given new files.
TEST_P(changed_ahead, a_directory_changed_after_it_was_listed_ahead_is_listed_again) {
  std::filesystem::create_directories(d_ / "z" / "zzz");
  for (const std::string& change : {"rmdir " + d("z/zzz") + " && mkdir " + d("z/zzz") + " && ", std::string()}) {
    for (const char* name : {"new.bin", "newer.bin"}) std::filesystem::remove(d_ / "z" / "zzz" / name);
    const run_result r = run_changed(change + copy_in());
    EXPECT_EQ(r.log, record) << change;
  }
}

// The read-ahead's one thread lists m's subdirectories ahead of the walk,
// then p's: ten of many entries, then zzz. While it lists them, and before
// the walk comes to p, p is moved out of the drive and zzz is marked as read
// long ago. Listed after that, zzz would be marked as read now.
TEST_P(changed_ahead, a_directory_whose_parent_left_the_drive_while_it_waited_is_not_listed) {
  for (int i = 100; i < 160; ++i) std::filesystem::create_directories(d_ / "m" / "n" += std::to_string(i));
  for (int big = 0; big < 10; ++big) {
    const std::filesystem::path many = d_ / "m" / "p" / "big" += std::to_string(big);
    for (int i = 0; i < 5000; ++i) fixture::write_file(many / std::to_string(i), "");
  }
  fixture::write_file(d_ / "m" / "p" / "zzz" / "one.bin", fixture::pattern(2000, 1));
  const std::string moved = outside_.path().string() + "/p";
  const std::string while_big_is_listed =
      "for i in $(seq 300); do ls -l /proc/$PPID/fd | grep -q '/m/p/big' && break; done; ";
  // Entered 73rd: the root, a100 to a169, m, then m/n100.
  const run_result r = run(
      {"D", "1000"}, {{"KELVANE_READ_AHEAD", "1"},
                      {"KELVANE_TEST_BEFORE_ENTER", "73:" + while_big_is_listed + "mv " + d("m/p") + " " + moved +
                                                        " && touch -a -d 2000-01-01 " + moved + "/zzz && sleep 0.5"}});
  struct stat zzz {};
  ASSERT_EQ(stat((moved + "/zzz").c_str(), &zzz), 0);
  EXPECT_LT(zzz.st_atime, 1000000000) << "a directory outside the drive was listed";
  EXPECT_NE(r.out.find("cannot change directory to [D:\\m\\p\\]"), std::string::npos) << r.out;
}

TEST_P(containment, the_walk_on_many_threads_opens_nothing_outside_its_drive) {
  // Directories enough to keep the walk's threads at work, each with links
  // that lead outside, a FIFO and a copy.
  const std::string copy = fixture::pattern(1500, 3);
  fixture::write_file(outside_ / "target.bin", copy);
  for (int top = 0; top < 20; ++top) {
    for (int below = 0; below < 20; ++below) {
      const std::filesystem::path dir =
          d_ / (std::string("t") + std::to_string(top)) / (std::string("b") + std::to_string(below));
      std::filesystem::create_directories(dir);
      std::filesystem::create_directory_symlink(outside_.path(), dir / "out");
      std::filesystem::create_symlink(outside_ / "target.bin", dir / "link.bin");
      ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
      if (below % 7 == 0) fixture::write_file(dir / "copy.bin", copy);
    }
  }
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, outside_.path().c_str(), IN_OPEN | IN_ACCESS), 0);
  const run_result many = run({"D", "1000"}, {{"KELVANE_READ_AHEAD", "16"}});
  const run_result one = run({"D", "1000"}, {{"KELVANE_READ_AHEAD", "0"}});
  char events[4096];
  const ssize_t seen = read(watch, events, sizeof events);
  close(watch);
  EXPECT_LT(seen, 0) << "something outside the drive was opened";
  EXPECT_EQ(many.out, one.out);
  EXPECT_EQ(many.log, one.log);
  ASSERT_TRUE(many.log);
  EXPECT_TRUE(many.log->starts_with("\r\n-- size=1,500\r\nD:\\t9\\b7\\copy.bin\r\n"));
}

TEST_P(containment, a_comparison_never_opens_a_file_through_a_component_swapped_after_the_walk) {
  // x and y differ past their first 64 KiB, so that only a comparison's open
  // can tell.
  const std::string y = fixture::pattern(70000, 2);
  std::string x = y;
  x.back() = static_cast<char>(x.back() ^ 1);
  fixture::write_file(d_ / "u" / "d" / "x.bin", x);
  fixture::write_file(d_ / "v" / "y.bin", y);
  // What the link leads to is a copy of y: read through it, the pair would
  // be logged as copies.
  fixture::write_file(outside_ / "x.bin", y);
  const run_result r =
      run({"D", "1000"}, {{"KELVANE_TEST_BEFORE_COMPARE", "mv " + d("u/d") + " " + d("u/old") + " && ln -s " +
                                                              outside_.path().string() + " " + d("u/d")}});
  EXPECT_EQ(after_banner(r), USAGE + settings("1000", "D: ") + progress("D:\\") + progress("D:\\u\\") +
                                 progress("D:\\u\\d\\") + progress("D:\\v\\") + BLANK_LINE + "\n" +
                                 "cannot open file D:\\u\\d\\x.bin\n" + NOTHING);
  EXPECT_FALSE(r.log);
}

// The start directory is taken over during the run by a link to another
// directory that holds a file of the log's name.
class swapped_start : public containment {
 protected:
  // x and y alike, or told apart past their first 64 KiB only: either way
  // the comparison opens them, and the start is taken over before it does.
  run_result run_swapped(bool alike) {
    std::filesystem::create_directory(base_ / "start");
    fixture::write_file(other_ / "kelvane.log", "not ours\n");
    const std::string content = fixture::pattern(70000, 1);
    std::string second = content;
    if (!alike) second.back() = static_cast<char>(second.back() ^ 1);
    fixture::write_file(d_ / "a" / "x.bin", content);
    fixture::write_file(d_ / "b" / "y.bin", second);
    const std::string start = (base_ / "start").string();
    return run({"D", "1000"},
               {{"KELVANE_TEST_BEFORE_COMPARE", "mv " + start + " " + (base_ / "moved").string() + " && ln -s " +
                                                    other_.path().string() + " " + start}},
               base_ / "start");
  }

  std::string walk() const {
    return USAGE + settings("1000", "D: ") + progress("D:\\") + progress("D:\\a\\") + progress("D:\\b\\") + BLANK_LINE +
           "\n";
  }

  fixture::temp_dir base_;
  fixture::temp_dir other_;
};

TEST_P(swapped_start, the_log_stays_in_the_directory_the_run_started_in) {
  const run_result r = run_swapped(true);
  const std::string record = "\r\n-- size=70,000\r\nD:\\b\\y.bin\r\nD:\\a\\x.bin\r\n";
  EXPECT_EQ(after_banner(r), walk() + comparing("100") + record + "cannot change directory to [" +
                                 shown(base_ / "start") + "]\n" + FOUND);
  EXPECT_EQ(fixture::read_file(other_ / "kelvane.log"), "not ours\n");
  EXPECT_EQ(fixture::read_file(base_ / "moved" / "kelvane.log"), record);
}

TEST_P(swapped_start, nothing_found_removes_no_log_anywhere) {
  const run_result r = run_swapped(false);
  EXPECT_EQ(after_banner(r),
            walk() + comparing("100") + "cannot change directory to [" + shown(base_ / "start") + "]\n" + NOTHING);
  EXPECT_EQ(fixture::read_file(other_ / "kelvane.log"), "not ours\n");
}

TEST_P(containment, a_hard_link_planted_as_the_log_is_never_written_through) {
  fixture::write_file(outside_ / "secret", "secret\n");
  const std::string content = fixture::pattern(2000, 1);
  fixture::write_file(d_ / "a" / "x.bin", content);
  fixture::write_file(d_ / "b" / "y.bin", content);
  const run_result r =
      run({"D", "1000"}, {{"KELVANE_TEST_BEFORE_COMPARE",
                           "ln " + (outside_ / "secret").string() + " " + (start_ / "kelvane.log").string()}});
  const std::string failure =
      "unable to create file [" + shown(start_ / "kelvane.log") + "], GetLastError: 00000005\r\n";
  EXPECT_EQ(after_banner(r),
            USAGE + settings("1000", "D: ") + progress("D:\\") + progress("D:\\a\\") + progress("D:\\b\\") +
                BLANK_LINE + "\n" + comparing("100") +
                every_text_unlogged(
                    {"\r\n", "-- size=", "2,000", "\r\n", "D:\\b\\y.bin", "\r\n", "D:\\a\\x.bin", "\r\n"}, failure) +
                FOUND);
  EXPECT_EQ(fixture::read_file(outside_ / "secret"), "secret\n");
}

// y differs from x in its last byte. After y's first bytes were read, they
// change, and y's last byte is made x's: at no moment were the two equal.
TEST_P(containment, bytes_that_change_during_a_comparison_are_never_called_identical) {
  const std::string x = fixture::pattern(3000000, 3);
  std::string y = x;
  y.back() = static_cast<char>(y.back() ^ 1);
  fixture::write_file(d_ / "a" / "x.bin", x);
  fixture::write_file(d_ / "b" / "y.bin", y);
  // Reads 1 and 2 take the first bytes of y, then of x; the change comes
  // before read 3, a clock tick later.
  const std::string change = "sleep 0.05; printf '\\253' | dd of=" + d("b/y.bin") +
                             " bs=1 seek=0 conv=notrunc status=none && tail -c 1 " + d("a/x.bin") +
                             " | dd of=" + d("b/y.bin") + " bs=1 seek=2999999 conv=notrunc status=none && touch " +
                             (outside_ / "changed").string();
  const run_result r = run({"D", "1000"}, {{"KELVANE_TEST_BEFORE_READ", "3:" + change}});
  EXPECT_TRUE(std::filesystem::exists(outside_ / "changed"));
  EXPECT_EQ(after_banner(r), USAGE + settings("1000", "D: ") + progress("D:\\") + progress("D:\\a\\") +
                                 progress("D:\\b\\") + BLANK_LINE + "\n" + comparing(" 35") + comparing(" 70") +
                                 comparing("100") + NOTHING);
  EXPECT_FALSE(r.log);
}

TEST_P(containment, a_path_of_any_length_is_logged_whole) {
  // 14 levels of 250 bytes that are not UTF-8: 3,514 bytes on disk, more
  // than 10,240 in the log, where each such byte is U+FFFD.
  std::filesystem::path deep = d_.path();
  std::string shown_deep = "D:\\";
  for (int level = 0; level < 14; ++level) {
    deep /= std::string(250, '\xE9');
    for (int i = 0; i < 250; ++i) shown_deep += "\xEF\xBF\xBD";
    shown_deep += "\\";
  }
  const std::string content = fixture::pattern(1000, 4);
  fixture::write_file(deep / "x.bin", content);
  fixture::write_file(d_ / "y.bin", content);
  const run_result r = run({"D", "1000"}, {});
  ASSERT_GT(shown_deep.size(), 10240u);
  EXPECT_EQ(r.log, "\r\n-- size=1,000\r\n" + shown_deep + "x.bin\r\nD:\\y.bin\r\n");
  EXPECT_TRUE(after_banner(r).ends_with(FOUND));
}

TEST_P(containment, a_start_directory_that_cannot_be_named_means_no_log_at_all) {
  const std::string content = fixture::pattern(2000, 1);
  fixture::write_file(d_ / "a" / "x.bin", content);
  fixture::write_file(d_ / "b" / "y.bin", content);
  const bool at_root_before = std::filesystem::exists("/kelvane.log");
  const run_result r = run({"D", "1000"}, {{"KELVANE_TEST_FAULTS", "get_current_directory:1:2"}});
  EXPECT_EQ(after_banner(r), USAGE + settings("1000", "D: ") +
                                 "cannot name the start directory: no log will be written\n" + progress("D:\\") +
                                 progress("D:\\a\\") + progress("D:\\b\\") + BLANK_LINE + "\n" + comparing("100") +
                                 "\r\n-- size=2,000\r\nD:\\b\\y.bin\r\nD:\\a\\x.bin\r\n");
  EXPECT_FALSE(r.log);
  EXPECT_EQ(std::filesystem::exists("/kelvane.log"), at_root_before);
}

// The leak checker of a sanitizer build cannot work under strace.
const std::map<std::string, std::string> UNDER_STRACE = {{"ASAN_OPTIONS", "detect_leaks=0"}};

// Mounts need root; the system's calls are seen with strace.
class mounts : public containment {
 protected:
  void SetUp() override {
    containment::SetUp();
    if (geteuid() != 0 || access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "needs root and strace";
  }

  bool mount_tmpfs(const std::filesystem::path& at) {
    std::filesystem::create_directories(at);
    if (mount("none", at.c_str(), "tmpfs", 0, nullptr) != 0) return false;
    mounted_.push_back(at);
    return true;
  }

  void TearDown() override {
    for (const std::filesystem::path& at : mounted_) umount2(at.c_str(), MNT_DETACH);
  }

  // The calls of a run that name the path.
  std::string calls_naming(const std::string& trace, const std::string& path) {
    std::string found;
    std::istringstream lines(fixture::read_file(trace));
    for (std::string line; std::getline(lines, line);) {
      if (line.find(path) != std::string::npos) found += line + "\n";
    }
    return found;
  }

  std::vector<std::filesystem::path> mounted_;
};

TEST_P(mounts, the_drive_table_never_touches_a_mount_point) {
  if (!mount_tmpfs(outside_ / "mount point")) GTEST_SKIP() << "tmpfs cannot be mounted here";
  const std::string trace = (outside_ / "trace").string();
  // No drive is walked: the table alone is read, for the start directory.
  const run_result r = run_kelvane(run_options{{"", "1"},
                                               {},
                                               start_.path(),
                                               false,
                                               resolving(UNDER_STRACE),
                                               {"/usr/bin/strace", "-f", "-qq", "-o", trace},
                                               true});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(calls_naming(trace, "mount point"), "");
}

TEST_P(mounts, a_mount_inside_a_drive_is_skipped_without_being_looked_at) {
  if (!mount_tmpfs(d_ / "m")) GTEST_SKIP() << "tmpfs cannot be mounted here";
  fixture::write_file(d_ / "m" / "inside", "x");
  fixture::write_file(d_ / "here", "y");
  const std::string trace = (outside_ / "trace").string();
  const run_result r = run_kelvane(run_options{{"D", "1"},
                                               {{'d', d_.path()}},
                                               start_.path(),
                                               false,
                                               resolving(UNDER_STRACE),
                                               {"/usr/bin/strace", "-f", "-qq", "-o", trace}});
  EXPECT_EQ(after_banner(r), USAGE + settings("1", "D: ") + progress("D:\\") + BLANK_LINE + "\n" + NOTHING);
  EXPECT_EQ(calls_naming(trace, "\"m\""), "");
}

TEST_P(mounts, a_nested_btrfs_subvolume_is_walked_as_part_of_its_drive) {
  const std::filesystem::path image = outside_ / "btrfs.img";
  const std::string make = "truncate -s 200M '" + image.string() + "' && mkfs.btrfs -q '" + image.string() +
                           "' >/dev/null 2>&1 && mount -o loop '" + image.string() + "' " + d("") +
                           " && btrfs -q subvolume create " + d("sub") + " >/dev/null";
  if (std::system(make.c_str()) != 0) {
    umount2(d_.path().c_str(), MNT_DETACH);
    GTEST_SKIP() << "no btrfs here";
  }
  mounted_.push_back(d_.path());
  const std::string content = fixture::pattern(2000, 1);
  fixture::write_file(d_ / "a.bin", content);
  fixture::write_file(d_ / "sub" / "b.bin", content);
  const run_result r = run({"D", "1000"}, {});
  EXPECT_EQ(r.log, "\r\n-- size=2,000\r\nD:\\sub\\b.bin\r\nD:\\a.bin\r\n");
}

std::string resolution(const testing::TestParamInfo<bool>& info) { return info.param ? "by_components" : "openat2"; }

INSTANTIATE_TEST_SUITE_P(, containment, testing::Bool(), resolution);
INSTANTIATE_TEST_SUITE_P(, swapped_start, testing::Bool(), resolution);
INSTANTIATE_TEST_SUITE_P(, changed_ahead, testing::Bool(), resolution);
INSTANTIATE_TEST_SUITE_P(, mounts, testing::Bool(), resolution);

}  // namespace
