// Runs on bad input and under faults: every one says what happened, goes on,
// and never loses or invents a result.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "e2e/expected.h"
#include "e2e/runner.h"
#include "support/fixture.h"

namespace {

using namespace e2e;

const std::string FOUND = "See kelvane.log file for log (UTF8)\n";

// The cases that change files from a shell, or count allocations, which
// differ between the C++ runtimes, are the Linux build's alone.
#define SKIP_UNDER_WINE(why) \
  if (under_wine()) GTEST_SKIP() << why

class faulty_run : public testing::Test {
 protected:
  run_result run(std::vector<std::string> args, std::map<std::string, std::string> faults = {}) {
    return run_kelvane(run_options{std::move(args), {{'d', d_.path()}}, start_.path(), false, std::move(faults)});
  }

  // Two identical files found in the order x, then y: y is the reference.
  void make_pair(std::uint64_t size) {
    const std::string content = fixture::pattern(size, 9);
    fixture::write_file(d_ / "a" / "x.bin", content);
    fixture::write_file(d_ / "b" / "y.bin", content);
  }

  std::string walk_of_pair() const {
    return progress("D:\\") + progress("D:\\a\\") + progress("D:\\b\\") + BLANK_LINE + "\n";
  }

  fixture::temp_dir start_;
  fixture::temp_dir d_;
};

const std::string PAIR_RECORD_2000 = "\r\n-- size=2,000\r\nD:\\b\\y.bin\r\nD:\\a\\x.bin\r\n";

TEST_F(faulty_run, a_read_error_is_named_and_the_pair_is_not_called_identical) {
  make_pair(3000000);
  const run_result r = run({"D", "1000"}, {{"KELVANE_TEST_FAULTS", "read_file:3:1117"}});
  EXPECT_EQ(after_banner(r), USAGE + settings("1000", "D: ") + walk_of_pair() + comparing(" 35") +
                                 "cannot read file D:\\b\\y.bin\nnothing found\n");
  EXPECT_FALSE(r.log);
  EXPECT_EQ(r.exit_code, 0);
}

TEST_F(faulty_run, buffers_that_cannot_be_had_are_named) {
  make_pair(2000);
  const run_result r = run({"D", "1000"}, {{"KELVANE_TEST_FAULTS", "malloc:2:0"}});
  EXPECT_EQ(after_banner(r),
            USAGE + settings("1000", "D: ") + walk_of_pair() + "not enough memory to compare files\nnothing found\n");
  EXPECT_EQ(r.exit_code, 0);
}

TEST_F(faulty_run, a_text_cut_by_a_full_disk_is_taken_back_and_named) {
  make_pair(2000);
  const run_result r = run({"D", "1000"}, {{"KELVANE_TEST_FAULTS", "write_file:1:112,write_file:6:112"}});
  const std::string failure =
      "unable to write file [" + shown(start_ / "kelvane.log") + "], GetLastError: 00000070\r\n";
  EXPECT_EQ(after_banner(r), USAGE + settings("1000", "D: ") + walk_of_pair() + comparing("100") +
                                 "\r\n-- size=2,000\r\nD:\\b\\y.bin" + failure + "\r\nD:\\a\\x.bin\r\n" + FOUND);
  // Half of the reference's path reached the disk before it filled up, and
  // was taken back: the log holds whole texts, and the console names the
  // one that is missing.
  EXPECT_EQ(r.log, "\r\n-- size=2,000\r\n\r\nD:\\a\\x.bin\r\n");
}

TEST_F(faulty_run, memory_running_out_in_the_walk_stops_the_run_with_one_line) {
  SKIP_UNDER_WINE("allocations are counted in the Linux build");
  // The walk allocates for every directory it lists, little for a file.
  for (int i = 0; i < 1500; ++i) fixture::write_file(d_ / std::to_string(i) / "f", "same");
  const run_result r = run({"D", "1"}, {{"KELVANE_TEST_FAULTS", "new:3000:0"}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.out.ends_with("not enough memory to go on, the run is stopped\n")) << r.out.substr(r.out.size() - 300);
  EXPECT_NE(r.out.find(progress("D:\\")), std::string::npos);
  EXPECT_EQ(r.out.find("comparing"), std::string::npos);
  EXPECT_FALSE(r.log);
}

// Memory that runs out at any allocation, on any thread, with the walk's
// threads at work: the run stops with its one line and exit code 1, or ends
// with its whole result. Allocations are sampled every 41st, from the first
// to past the last a run makes (about 8,000).
TEST_F(faulty_run, memory_running_out_anywhere_never_crashes_a_run) {
  SKIP_UNDER_WINE("allocations are counted in the Linux build");
  for (int i = 0; i < 150; ++i) {
    std::string dir = "d";
    dir += std::to_string(i % 10) + "/e" + std::to_string(i);
    fixture::write_file(d_ / dir / "same", fixture::pattern(3000, 1));
    fixture::write_file(d_ / dir / ("other" + std::to_string(i % 4)), fixture::pattern(3000, i));
  }
  const run_result whole = run({"D", "1"});
  ASSERT_TRUE(whole.log);
  for (unsigned long nth = 1; nth < 10000; nth += 41) {
    const run_result r = run(
        {"D", "1"}, {{"KELVANE_TEST_FAULTS", "new:" + std::to_string(nth) + ":0"}, {"KELVANE_TEST_READ_AHEAD", "1"}});
    ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 1)
        << "allocation " << nth << ": exit code " << r.exit_code << ", after "
        << r.out.substr(r.out.size() - std::min<std::size_t>(r.out.size(), 200));
    if (r.exit_code == 1) {
      EXPECT_TRUE(r.out.ends_with("not enough memory to go on, the run is stopped\n")) << nth;
      continue;
    }
    // A thread that ran out may leave its work to the run: nothing is lost.
    EXPECT_EQ(r.log, whole.log) << nth;
    EXPECT_EQ(r.out, whole.out) << nth;
  }
}

// The directories the walk holds open are its own choice: however few
// descriptors the process may have, a copy at the bottom of a chain deeper
// than that is found, on the walk's threads and on one.
TEST_F(faulty_run, few_descriptors_cost_no_directory) {
  SKIP_UNDER_WINE("descriptor limits are the Linux build's");
  if (access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "no prlimit here";
  std::filesystem::path bottom = d_.path();
  for (int level = 0; level < 115; ++level) bottom /= "c";
  const std::string content = fixture::pattern(3000, 4);
  fixture::write_file(bottom / "x.bin", content);
  fixture::write_file(d_ / "y.bin", content);
  const run_result unlimited = run({"D", "1000"});
  ASSERT_TRUE(unlimited.log);
  EXPECT_NE(unlimited.log->find("\\c\\x.bin"), std::string::npos);
  for (const char* limit : {"--nofile=64:4096", "--nofile=64:64"}) {
    for (const char* threads : {"0", "16"}) {
      run_options options{{"D", "1000"}, {{'d', d_.path()}}, start_.path()};
      options.under = {"/usr/bin/prlimit", limit, "--"};
      options.faults = {{"KELVANE_READ_AHEAD", threads}};
      const run_result r = run_kelvane(options);
      EXPECT_EQ(r.log, unlimited.log) << limit << ", " << threads << " threads";
      EXPECT_EQ(r.out.find("cannot"), std::string::npos) << limit << ", " << threads << " threads";
      EXPECT_EQ(r.exit_code, 0);
    }
  }
}

TEST_F(faulty_run, files_changed_between_the_walk_and_the_comparison) {
  SKIP_UNDER_WINE("the files are changed from a Linux shell");
  const std::string start_of_pass = USAGE + settings("2000", "D: ") + walk_of_pair();
  const struct {
    const char* what;
    std::string command;
    std::string console;
    std::optional<std::string> log;
  } cases[] = {
      {"the reference removed", "rm b/y.bin", "cannot open file D:\\b\\y.bin\nnothing found\n", std::nullopt},
      {"the copy truncated", "truncate -s 1000 a/x.bin", "nothing found\n", std::nullopt},
      {"both grown alike", "for f in a/x.bin b/y.bin; do head -c 1000 /dev/zero >> $f; done",
       comparing("150") + PAIR_RECORD_2000 + FOUND, PAIR_RECORD_2000},
      {"the copy changed to other bytes of its size", "printf X | dd of=a/x.bin bs=1 conv=notrunc status=none",
       comparing("100") + "nothing found\n", std::nullopt},
      {"the copy replaced by a FIFO", "rm a/x.bin && mkfifo a/x.bin", "cannot open file D:\\a\\x.bin\nnothing found\n",
       std::nullopt},
      {"the copy replaced by a link to /dev/zero", "rm a/x.bin && ln -s /dev/zero a/x.bin",
       "cannot open file D:\\a\\x.bin\nnothing found\n", std::nullopt},
      {"the copy replaced by a link to the reference", "rm a/x.bin && ln -s ../b/y.bin a/x.bin",
       "cannot open file D:\\a\\x.bin\nnothing found\n", std::nullopt},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(d_ / "a");
    std::filesystem::remove_all(d_ / "b");
    std::filesystem::remove(start_ / "kelvane.log");
    make_pair(2000);
    const std::string command = "cd '" + d_.path().string() + "' && " + c.command;
    const run_result r = run({"D", "2000"}, {{"KELVANE_TEST_BEFORE_COMPARE", command}});
    EXPECT_EQ(after_banner(r), start_of_pass + c.console) << c.what;
    EXPECT_EQ(r.log, c.log) << c.what;
    EXPECT_EQ(r.exit_code, 0) << c.what;
  }
}

// p differs from q and r in its last block; q and r are identical until r
// changes, after the first reference's comparisons have read all three and
// before q and r are compared: what was read of r then no longer holds.
TEST_F(faulty_run, a_file_changed_after_its_size_was_read_is_read_again) {
  SKIP_UNDER_WINE("the file is changed from a Linux shell");
  const std::string q = fixture::pattern(3000000, 7);
  std::string p = q;
  p.back() = static_cast<char>(p.back() ^ 1);
  fixture::write_file(d_ / "a" / "r.bin", q);
  fixture::write_file(d_ / "b" / "q.bin", q);
  fixture::write_file(d_ / "c" / "p.bin", p);
  // Opens 1 to 3: p, q and r in the first comparison; 4: q in the second.
  const run_result r =
      run({"D", "1000"}, {{"KELVANE_TEST_BEFORE_OPEN", "4:cd '" + d_.path().string() +
                                                           "' && sleep 0.05 && printf X | dd of=a/r.bin "
                                                           "bs=1 conv=notrunc status=none"}});
  const std::string p_against_one = comparing(" 35") + comparing(" 70") + comparing("100");
  EXPECT_EQ(after_banner(r), USAGE + settings("1000", "D: ") + progress("D:\\") + progress("D:\\a\\") +
                                 progress("D:\\b\\") + progress("D:\\c\\") + BLANK_LINE + "\n" + p_against_one +
                                 p_against_one + comparing(" 35") + "nothing found\n");
  EXPECT_FALSE(r.log);
}

// After the walk, the first bytes of every file that shares its size are
// read once, and the next bytes of the many alike in their first: the
// comparisons that they decide open nothing. Among files that differ from
// the start, p and q alike past their first 64 KiB are opened once each (a
// third open would leave the marker); forty files alike in their first
// bytes and apart in their next are not opened at all (a first open would).
TEST_F(faulty_run, the_first_bytes_decide_what_they_can_before_any_comparison_opens_a_file) {
  SKIP_UNDER_WINE("the marker is made from a Linux shell");
  // Files of one size, of which `alike` differ only in their last byte.
  const auto drive_of = [](std::size_t size, unsigned different, unsigned alike) {
    auto drive = std::make_unique<fixture::temp_dir>();
    for (unsigned i = 0; i < different; ++i)
      fixture::write_file(*drive / "f" += std::to_string(i), fixture::pattern(size, i));
    const std::string content = fixture::pattern(size, 99);
    for (unsigned i = 0; i < alike; ++i) {
      std::string bytes = content;
      bytes.back() = static_cast<char>(i);
      fixture::write_file(*drive / "a" += std::to_string(i), bytes);
    }
    return drive;
  };
  const struct {
    std::size_t size;
    unsigned different;
    unsigned alike;
    const char* marked_open;
  } cases[] = {{70000, 4, 2, "3"}, {5000, 0, 40, "1"}};
  for (const auto& c : cases) {
    const auto drive = drive_of(c.size, c.different, c.alike);
    const std::filesystem::path marker = start_ / "marked open";
    std::filesystem::remove(marker);
    const run_result r = run_kelvane(
        run_options{{"D", "5000"},
                    {{'d', drive->path()}},
                    start_.path(),
                    false,
                    {{"KELVANE_TEST_BEFORE_OPEN", std::string(c.marked_open) + ":touch '" + marker.string() + "'"}}});
    const unsigned files = c.different + c.alike;
    std::string comparisons;
    for (unsigned i = 0; i < files * (files - 1) / 2; ++i) comparisons += comparing("100");
    EXPECT_EQ(after_banner(r),
              USAGE + settings("5000", "D: ") + progress("D:\\") + BLANK_LINE + "\n" + comparisons + "nothing found\n")
        << c.size;
    EXPECT_FALSE(std::filesystem::exists(marker)) << c.size;
  }
}

// A name of two digits: x00, x01, ... x39.
std::string numbered(char prefix, int i) { return std::string(1, prefix) + (i < 10 ? "0" : "") + std::to_string(i); }

// A family of many files alike in their first bytes whose next bytes, read
// for some of them spread over the family, are alike too is left to the
// comparisons, which read them whole: files among them that part only where
// nothing was read after the walk still part. Forty files of one content
// but for the last byte of x01 and of x06, which fall between the files
// read (every fifth from x01 on is passed).
TEST_F(faulty_run, files_that_part_where_the_reads_after_the_walk_did_not_look_still_part) {
  const std::string content = fixture::pattern(5000, 3);
  for (int i = 0; i < 40; ++i) {
    std::string bytes = content;
    if (i == 1 || i == 6) bytes.back() = static_cast<char>(i);
    fixture::write_file(d_ / numbered('x', i), bytes);
  }
  const run_result r = run({"D", "5000"});
  std::string record = "\r\n-- size=5,000\r\n";
  for (int i = 39; i >= 0; --i)
    if (i != 1 && i != 6) record += "D:\\" + numbered('x', i) + "\r\n";
  EXPECT_EQ(r.log, record);
  EXPECT_TRUE(r.out.ends_with(FOUND));
}

// Names of one file, in a backup of hard links, are told apart by who their
// file is, as the first reads after the walk found it: a reference that is
// one of them names the others as their opens would fail, without trying
// them. Forty names of x and three of y, apart from the start: no
// comparison opens a file (a first open would leave the marker), and each
// reference names every other name of its file that follows it.
TEST_F(faulty_run, names_of_one_file_are_named_without_opening_them) {
  SKIP_UNDER_WINE("the marker is made from a Linux shell");
  const auto name = numbered;
  fixture::write_file(d_ / name('x', 0), fixture::pattern(5000, 1));
  fixture::write_file(d_ / name('y', 0), fixture::pattern(5000, 2));
  for (int i = 1; i < 40; ++i) std::filesystem::create_hard_link(d_ / name('x', 0), d_ / name('x', i));
  for (int i = 1; i < 3; ++i) std::filesystem::create_hard_link(d_ / name('y', 0), d_ / name('y', i));
  const std::filesystem::path marker = start_ / "marked open";
  const run_result r = run({"D", "5000"}, {{"KELVANE_TEST_BEFORE_OPEN", "1:touch '" + marker.string() + "'"}});
  // The group runs from the name found last: y02 to y00, then x39 to x00.
  const auto unopened = [&](char file, int i) { return "cannot open file D:\\" + name(file, i) + "\n"; };
  std::string texts;
  for (int ref = 2; ref >= 0; --ref) {
    for (int other = ref - 1; other >= 0; --other) texts += unopened('y', other);
    for (int x = 0; x < 40; ++x) texts += comparing("100");
  }
  for (int ref = 39; ref >= 1; --ref)
    for (int other = ref - 1; other >= 0; --other) texts += unopened('x', other);
  EXPECT_EQ(after_banner(r),
            USAGE + settings("5000", "D: ") + progress("D:\\") + BLANK_LINE + "\n" + texts + "nothing found\n");
  EXPECT_FALSE(std::filesystem::exists(marker));
}

// A run of names of one file broken by a copy of it: once the copy is
// logged and out of the group, the next pass names the whole run, the names
// on both sides of where the copy stood, and each later reference the rest
// of it. x00 to x39 name one file; x20c, between x20 and x21, is a copy.
TEST_F(faulty_run, a_run_of_names_of_one_file_broken_by_a_copy_is_named_whole_once_the_copy_is_out) {
  SKIP_UNDER_WINE("hard links of the fixture");
  const auto name = [](int i) { return numbered('x', i); };
  const std::string content = fixture::pattern(5000, 1);
  fixture::write_file(d_ / name(0), content);
  fixture::write_file(d_ / "x20c", content);
  for (int i = 1; i < 40; ++i) std::filesystem::create_hard_link(d_ / name(0), d_ / name(i));
  const run_result r = run({"D", "5000"});
  // The group runs from x39 down to x21, then x20c, then x20 down to x00.
  const auto unopened = [&](int from, int to) {
    std::string texts;
    for (int i = from; i >= to; --i) texts += "cannot open file D:\\" + name(i) + "\n";
    return texts;
  };
  const std::string record = "\r\n-- size=5,000\r\nD:\\x39\r\nD:\\x20c\r\n";
  std::string texts = unopened(38, 21) + comparing("100") + record + unopened(38, 0);
  for (int ref = 38; ref >= 1; --ref) texts += unopened(ref - 1, 0);
  EXPECT_EQ(after_banner(r), USAGE + settings("5000", "D: ") + progress("D:\\") + BLANK_LINE + "\n" + texts + FOUND);
  EXPECT_EQ(r.log, record);
}

// A run of names named again for each later reference is taken as it was
// only while nothing in the group has changed: a name found another file's
// since is compared, not named. x00 to x39 name one file; w, between x21
// and x20, is alike in its first bytes, so that its comparisons open each
// name after it. Just before w's opens x10, x10 becomes another file: the
// references after w compare it, so only the nineteen before w name it.
TEST_F(faulty_run, a_name_found_another_files_since_its_run_was_named_is_compared) {
  SKIP_UNDER_WINE("the name is changed from a Linux shell");
  const auto name = [](int i) { return numbered('x', i); };
  const std::string content = fixture::pattern(5000, 1);
  std::string alike = content;
  alike[4500] = static_cast<char>(alike[4500] ^ 1);
  fixture::write_file(d_ / name(0), content);
  fixture::write_file(d_ / "x20w", alike);
  for (int i = 1; i < 40; ++i) std::filesystem::create_hard_link(d_ / name(0), d_ / name(i));
  // Each reference before w opens itself and w; w then opens itself and
  // each name, x10 the eleventh.
  const std::string relink =
      "rm '" + (d_ / "x10").string() + "' && head -c 5000 /dev/zero > '" + (d_ / "x10").string() + "'";
  const run_result r =
      run({"D", "5000"}, {{"KELVANE_TEST_BEFORE_OPEN", std::to_string(19 * 2 + 10 * 2 + 2) + ":" + relink}});
  const std::string named = "cannot open file D:\\x10\n";
  int times = 0;
  for (std::size_t at = r.out.find(named); at != std::string::npos; at = r.out.find(named, at + 1)) ++times;
  EXPECT_EQ(times, 19) << r.out;
  EXPECT_FALSE(r.log);
}

// Copies proven while read alongside a comparison hold only as long as the
// reference is found as it was: r against d (apart at their end) reads the
// copies c and a along and proves them, but not h, which another program
// holds. c is logged; r is changed just before its comparison with h opens
// it again, so a, proven before, is no copy of r as it is now.
TEST_F(faulty_run, a_copy_proven_alongside_is_not_one_of_a_reference_changed_since) {
  SKIP_UNDER_WINE("the reference is changed from a Linux shell");
  const std::string content = fixture::pattern(5000, 3);
  std::string apart = content;
  apart.back() = static_cast<char>(apart.back() ^ 1);
  // The group runs from the name found last: r, d, c, h, a.
  fixture::write_file(d_ / "5r", content);
  fixture::write_file(d_ / "4d", apart);
  for (const char* name : {"3c", "2h", "1a"}) fixture::write_file(d_ / name, content);
  const std::string change = "printf x | dd of='" + (d_ / "5r").string() + "' bs=1 seek=100 conv=notrunc status=none";
  run_result r;
  {
    const e2e::file_holder holder(d_ / "2h");
    r = run({"D", "1000"}, {{"KELVANE_TEST_BEFORE_OPEN", "6:" + change}});
  }
  EXPECT_EQ(r.log, "\r\n-- size=5,000\r\nD:\\5r\r\nD:\\3c\r\n");
  EXPECT_EQ(r.exit_code, 0);
}

TEST_F(faulty_run, a_start_directory_that_is_gone_at_the_end_is_named) {
  SKIP_UNDER_WINE("the directory is removed from a Linux shell");
  fixture::temp_dir outer;
  const std::filesystem::path start = outer / "start";
  std::filesystem::create_directory(start);
  // Told apart past their first 64 KiB: the comparison opens them.
  const std::string x = fixture::pattern(70000, 1);
  std::string y = x;
  y.back() = static_cast<char>(y.back() ^ 1);
  fixture::write_file(d_ / "a" / "x.bin", x);
  fixture::write_file(d_ / "b" / "y.bin", y);
  const run_result r = run_kelvane(run_options{{"D", "2000"},
                                               {{'d', d_.path()}},
                                               start,
                                               false,
                                               {{"KELVANE_TEST_BEFORE_COMPARE", "rmdir '" + start.string() + "'"}}});
  EXPECT_EQ(after_banner(r), USAGE + settings("2000", "D: ") + walk_of_pair() + comparing("100") +
                                 "cannot change directory to [" + shown(start) + "]\nnothing found\n");
  EXPECT_EQ(r.exit_code, 0);
}

}  // namespace
