// The whole program, run as a user runs it, compared byte for byte.
#include <gtest/gtest.h>

#include "e2e/expected.h"
#include "e2e/runner.h"
#include "support/fixture.h"

namespace {

using e2e::run_kelvane;
using e2e::run_options;
using e2e::run_result;
using namespace e2e;

// Each test gets fresh temporary directories: start_ is the directory the program starts in, where
// the tests look for kelvane.log, and d_, e_ and f_ are lent to drive letters through the drives
// map a test passes.
class kelvane_run : public testing::Test {
 protected:
  // Every run made through this helper expects exit code 0. EXPECT rather than ASSERT lets the
  // test go on to compare the output, and a failing exit is reported here even when the test never
  // checks it. as_nobody is passed on as the fourth run_options member.
  run_result run(std::vector<std::string> args, std::map<char, std::filesystem::path> drives, bool as_nobody = false) {
    run_options options{std::move(args), std::move(drives), start_.path(), as_nobody};
    run_result result = run_kelvane(options);
    EXPECT_EQ(result.exit_code, 0);
    return result;
  }

  // Tests that need a stale log or a start directory of their own write into this directory or
  // build a path under it.
  fixture::temp_dir start_;
  // Drive keys are lowercase letters ('d', 'e'), yet the output names them in capitals (D:, E:).
  fixture::temp_dir d_, e_, f_;
};

// The list "fEd" is in mixed case and out of order, and settings shows "D: E: F: ". The drives are
// sorted and case is ignored; each drive's walk ends with BLANK_LINE before the next drive begins.
TEST_F(kelvane_run, walks_the_listed_drives_in_alphabetical_order) {
  // The subdirectory gives D's walk a second progress line, so the output shows D finished before
  // E starts.
  std::filesystem::create_directory(d_ / "sub");
  const run_result r = run({"fEd", "0"}, {{'d', d_.path()}, {'e', e_.path()}, {'f', f_.path()}});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(after_banner(r), USAGE + settings("0", "D: E: F: ") + progress("D:\\") + progress("D:\\sub\\") +
                                 BLANK_LINE + progress("E:\\") + BLANK_LINE + progress("F:\\") + BLANK_LINE +
                                 "no files at all\r\n");
  EXPECT_FALSE(r.log);
}

// With no arguments the minimal size is 1000000. The 'q' mapping points at a plain file, and
// settings still lists only "D: ", so a letter mapped to a file is not taken as a drive.
TEST_F(kelvane_run, without_arguments_walks_every_fixed_drive_for_files_of_a_megabyte) {
  if (e2e::under_wine()) GTEST_SKIP() << "Wine's own drives C: and Z: are fixed drives too";
  // 999999 bytes is one byte under the default minimum of 1000000, so the file is not recorded and
  // the run ends with "no files at all".
  fixture::write_file(d_ / "small.bin", std::string(999999, 's'));
  const run_result r = run({}, {{'d', d_.path()}, {'q', d_ / "small.bin"}});
  EXPECT_EQ(after_banner(r),
            USAGE + settings("1000000", "D: ") + progress("D:\\") + BLANK_LINE + "no files at all\r\n");
  EXPECT_EQ(r.exit_code, 0);
}

// M has no mapping. Its failure is named between blank lines and the run still finishes, with M
// sorted after D in the settings line.
TEST_F(kelvane_run, names_a_drive_that_does_not_exist_and_goes_on) {
  const run_result r = run({"MD"}, {{'d', d_.path()}});
  EXPECT_EQ(after_banner(r), USAGE + settings("1000000", "D: M: ") + progress("D:\\") + BLANK_LINE +
                                 "cannot change directory to [M:\\]\n" + BLANK_LINE + "no files at all\r\n");
  EXPECT_EQ(r.exit_code, 0);
}

// An empty list, digits only, and the UTF-8 bytes of é followed by 0xFF all select no drive: no
// progress lines appear at all. The size "-5" is shown as 0.
TEST_F(kelvane_run, a_list_without_letters_selects_no_drive) {
  for (const char* list : {"", "123", "\xC3\xA9\xFF"}) {
    const run_result r = run({list, "-5"}, {{'d', d_.path()}});
    EXPECT_EQ(after_banner(r), USAGE + settings("0", "") + "no files at all\r\n") << list;
    EXPECT_EQ(r.exit_code, 0);
  }
}

// The second argument is parsed leniently. Leading spaces and trailing junk are dropped ("  42abc"
// gives 42), a plus sign is accepted, and further arguments are ignored. Values above 2147483647
// are clamped to it, negatives are clamped to 0, text without leading digits gives 0, and no size
// at all gives the default 1000000.
TEST_F(kelvane_run, reads_the_minimal_size_only_with_a_drive_list_before_it) {
  const struct {
    std::vector<std::string> args;
    std::string shown;
  } cases[] = {
      {{"D"}, "1000000"},
      {{"D", "  42abc"}, "42"},
      {{"D", "+7", "ignored", "too"}, "7"},
      {{"D", "2147483648"}, "2147483647"},
      {{"D", "99999999999999999999999"}, "2147483647"},
      {{"D", "-99999999999"}, "0"},
      {{"D", "- 3"}, "0"},
      {{"D", "size"}, "0"},
  };
  for (const auto& c : cases) {
    const run_result r = run(c.args, {{'d', d_.path()}});
    // The failure message streams the size argument, or the drive list when the case has no size.
    EXPECT_EQ(after_banner(r), USAGE + settings(c.shown, "D: ") + progress("D:\\") + BLANK_LINE + "no files at all\r\n")
        << c.args[c.args.size() > 1 ? 1 : 0];
  }
}

// Files of exactly 5000 bytes are recorded and 4999-byte files are not. A file whose name starts
// with a dot (.min2) is still recorded, but the directories .git and ..data are never walked: no
// progress line appears for them and min3 and min4 are missing from the record.
TEST_F(kelvane_run, records_files_of_exactly_the_minimal_size_and_skips_dot_directories) {
  const std::string at_min = fixture::pattern(5000, 1);
  const std::string below = fixture::pattern(4999, 2);
  fixture::write_file(d_ / "a" / "min1", at_min);
  fixture::write_file(d_ / "b" / ".min2", at_min);
  fixture::write_file(d_ / "a" / "below1", below);
  fixture::write_file(d_ / "b" / "below2", below);
  fixture::write_file(d_ / ".git" / "min3", at_min);
  fixture::write_file(d_ / "..data" / "min4", at_min);

  // A lowercase "d" selects drive D just as "D" does.
  const run_result r = run({"d", "5000"}, {{'d', d_.path()}});
  // The file found later (b's) is listed first; the other tests show the same order.
  const std::string record = "\r\n-- size=5,000\r\nD:\\b\\.min2\r\nD:\\a\\min1\r\n";
  EXPECT_EQ(after_banner(r), USAGE + settings("5000", "D: ") + progress("D:\\") + progress("D:\\a\\") +
                                 progress("D:\\b\\") + BLANK_LINE + "\n" + comparing("100") + record +
                                 "See kelvane.log file for log (UTF8)\n");
  EXPECT_EQ(r.log, record);
}

// A 3,000,000-byte pair shows three comparison steps (35, 70, 100), where the small files in the
// other tests show only 100. The size is printed with thousands separators.
TEST_F(kelvane_run, finds_the_road_of_one_duplicate) {
  const std::string content = fixture::pattern(3000000, 7);
  fixture::write_file(d_ / "a" / "x.bin", content);
  fixture::write_file(d_ / "b" / "y.bin", content);
  const run_result r = run({"D", "100000"}, {{'d', d_.path()}});
  const std::string record = "\r\n-- size=3,000,000\r\nD:\\b\\y.bin\r\nD:\\a\\x.bin\r\n";
  EXPECT_EQ(after_banner(r), USAGE + settings("100000", "D: ") + progress("D:\\") + progress("D:\\a\\") +
                                 progress("D:\\b\\") + BLANK_LINE + "\n" + comparing(" 35") + comparing(" 70") +
                                 comparing("100") + record + "See kelvane.log file for log (UTF8)\n");
  EXPECT_EQ(r.log, record);
  EXPECT_EQ(r.exit_code, 0);
}

// Four 2000-byte files with seeds 0 to 3 differ from one another. Every pair is compared once,
// 4·3/2 = 6 comparisons, so six "comparing 100" lines appear before "nothing found".
TEST_F(kelvane_run, a_group_without_copies_leaves_no_log) {
  for (unsigned i = 0; i < 4; ++i)
    fixture::write_file(d_ / std::string{'f', static_cast<char>('0' + i)}, fixture::pattern(2000, i));
  // The stale log proves the run removes an earlier kelvane.log even when it writes no new one.
  fixture::write_file(start_ / "kelvane.log", "from an earlier run");
  const run_result r = run({"D", "2000"}, {{'d', d_.path()}});
  EXPECT_EQ(after_banner(r), USAGE + settings("2000", "D: ") + progress("D:\\") + BLANK_LINE + "\n" + comparing("100") +
                                 comparing("100") + comparing("100") + comparing("100") + comparing("100") +
                                 comparing("100") + "nothing found\n");
  EXPECT_FALSE(r.log);
}

// The 2,000 group comes before the 1,000 group although the small files were written first. Within
// a group, E's files precede D's. "other" has the right size but different bytes, so it is left
// out.
TEST_F(kelvane_run, logs_the_sizes_from_the_largest_down_across_drives) {
  const std::string small = fixture::pattern(1000, 1);
  const std::string large = fixture::pattern(2000, 2);
  fixture::write_file(d_ / "s1", small);
  fixture::write_file(e_ / "l1", large);
  fixture::write_file(e_ / "s2", small);
  fixture::write_file(e_ / "s3", small);
  fixture::write_file(d_ / "l2", large);
  fixture::write_file(d_ / "other", fixture::pattern(2000, 3));
  const run_result r = run({"DE", "1000"}, {{'d', d_.path()}, {'e', e_.path()}});
  const std::string log =
      "\r\n-- size=2,000\r\nE:\\l1\r\nD:\\l2\r\n"
      "\r\n-- size=1,000\r\nE:\\s3\r\nE:\\s2\r\nD:\\s1\r\n";
  EXPECT_EQ(r.log, log);
  EXPECT_TRUE(after_banner(r).ends_with("See kelvane.log file for log (UTF8)\n"));
}

// Empty files are grouped under "-- size=" with nothing after it: a size of zero prints as empty
// text.
TEST_F(kelvane_run, with_minimal_size_0_logs_empty_files_under_an_empty_size) {
  fixture::write_file(d_ / "e1", "");
  fixture::write_file(d_ / "e2", "");
  const run_result r = run({"D", "0"}, {{'d', d_.path()}});
  const std::string record = "\r\n-- size=\r\nD:\\e2\r\nD:\\e1\r\n";
  EXPECT_EQ(after_banner(r), USAGE + settings("0", "D: ") + progress("D:\\") + BLANK_LINE + "\n" + comparing("100") +
                                 record + "See kelvane.log file for log (UTF8)\n");
  EXPECT_EQ(r.log, record);
}

// The deepest directory path is 75 characters (3 + 40 + 1 + 30 + 1). Its progress line keeps only
// the last 57 characters after "D:\...", while the record and the log keep the full path. The
// name's UTF-8 bytes appear unchanged on the console.
TEST_F(kelvane_run, shortens_long_paths_and_shows_names_unchanged_on_the_console) {
  const std::string name = "\xCE\xB1\xCE\xB2\xE4\xB8\xAD";  // Greek and Chinese letters
  const std::string deep = std::string(40, 'd') + "/" + std::string(30, 'e');
  fixture::write_file(d_ / deep / name, fixture::pattern(100, 1));
  fixture::write_file(d_ / deep / (name + "2"), fixture::pattern(100, 1));
  const run_result r = run({"D", "100"}, {{'d', d_.path()}});
  const std::string dir = "D:\\" + std::string(40, 'd') + "\\" + std::string(30, 'e') + "\\";
  const std::string shown = "D:\\..." + dir.substr(dir.size() - 57);
  const std::string record = "\r\n-- size=100\r\n" + dir + name + "2\r\n" + dir + name + "\r\n";
  EXPECT_EQ(after_banner(r), USAGE + settings("100", "D: ") + progress("D:\\") +
                                 progress("D:\\" + std::string(40, 'd') + "\\") + "phase 1: " + shown + "\r" +
                                 BLANK_LINE + "\n" + comparing("100") + record +
                                 "See kelvane.log file for log (UTF8)\n");
  EXPECT_EQ(r.log, record);
}

// Runs as an unprivileged user. start_ is opened to all (0777) so that user can still create the
// log, while c, with no permissions, cannot be opened.
TEST_F(kelvane_run, names_a_reference_it_cannot_open_for_every_other_path) {
  if (!e2e::can_run_as_nobody()) GTEST_SKIP() << "needs root and setpriv, and the Linux build";
  std::filesystem::permissions(start_.path(), std::filesystem::perms(0777));
  const std::string content = fixture::pattern(1000, 1);
  fixture::write_file(d_ / "a", content);
  fixture::write_file(d_ / "b", content);
  fixture::write_file(d_ / "c", content);
  std::filesystem::permissions(d_ / "c", std::filesystem::perms::none);
  const run_result r = run({"D", "1000"}, {{'d', d_.path()}}, true);
  const std::string record = "\r\n-- size=1,000\r\nD:\\b\r\nD:\\a\r\n";
  // c is the reference for both other paths, so it is named twice, once against b and once against
  // a. b and a are then compared and logged.
  EXPECT_EQ(after_banner(r), USAGE + settings("1000", "D: ") + progress("D:\\") + BLANK_LINE + "\n" +
                                 "cannot open file D:\\c\ncannot open file D:\\c\n" + comparing("100") + record +
                                 "See kelvane.log file for log (UTF8)\n");
  EXPECT_EQ(r.log, record);
}

// Without write access to start_ the log cannot be created. Each of the eight texts meant for the
// log is printed instead, each followed by the failure line, and no "See kelvane.log" line
// appears.
TEST_F(kelvane_run, echoes_every_text_when_the_log_cannot_be_created) {
  if (!e2e::can_run_as_nobody()) GTEST_SKIP() << "needs root and setpriv, and the Linux build";
  const std::string content = fixture::pattern(1000, 1);
  fixture::write_file(d_ / "a", content);
  fixture::write_file(d_ / "b", content);
  const run_result r = run({"D", "1000"}, {{'d', d_.path()}}, true);
  // The failure message names the log by its Windows-form path, so the expected text is built from
  // that form.
  const std::u16string log_path = fixture::windows_form(start_ / "kelvane.log");
  const std::string failure =
      "unable to create file [" + std::string(log_path.begin(), log_path.end()) + "], GetLastError: 00000005\r\n";
  std::string echoed;
  for (const char* text : {"\r\n", "-- size=", "1,000", "\r\n", "D:\\b", "\r\n", "D:\\a", "\r\n"}) {
    echoed += text + failure;
  }
  // No log was written: nothing points at one.
  EXPECT_EQ(after_banner(r),
            USAGE + settings("1000", "D: ") + progress("D:\\") + BLANK_LINE + "\n" + comparing("100") + echoed);
  EXPECT_FALSE(r.log);
  EXPECT_EQ(r.exit_code, 0);
}

// "closed" (no permissions) cannot be entered and is named. "unlisted" (execute only) can be
// entered, so its progress line shows with no error, but its file y is never seen. The only file
// found is z's, a single one-byte file, which is not compared at all.
TEST_F(kelvane_run, a_directory_that_cannot_be_entered_or_listed) {
  if (!e2e::can_run_as_nobody()) GTEST_SKIP() << "needs root and setpriv, and the Linux build";
  std::filesystem::permissions(start_.path(), std::filesystem::perms(0777));
  fixture::write_file(d_ / "closed" / "x", "x");
  fixture::write_file(d_ / "unlisted" / "y", "y");
  fixture::write_file(d_ / "z" / "z", "z");
  std::filesystem::permissions(d_ / "closed", std::filesystem::perms::none);
  std::filesystem::permissions(d_ / "unlisted", std::filesystem::perms(0111));
  const run_result r = run({"D", "0"}, {{'d', d_.path()}}, true);
  EXPECT_EQ(after_banner(r), USAGE + settings("0", "D: ") + progress("D:\\") +
                                 "cannot change directory to [D:\\closed\\]\n" + progress("D:\\unlisted\\") +
                                 progress("D:\\z\\") + BLANK_LINE + "\n" + "nothing found\n");
  EXPECT_FALSE(r.log);
}

// A directory in the log's place cannot be opened as the log, on either
// platform (access denied); the message shows the log's full path.
TEST_F(kelvane_run, a_start_directory_at_a_drive_root_doubles_the_backslash) {
  // A directory named kelvane.log blocks creation of the log with access denied.
  std::filesystem::create_directory(start_ / "kelvane.log");
  const std::string content = fixture::pattern(1000, 1);
  fixture::write_file(d_ / "a", content);
  fixture::write_file(d_ / "b", content);
  // Mapping start_ to 's' makes the start directory the root S:\, and the message then shows
  // "S:\\kelvane.log".
  const run_result r = run({"D", "1000"}, {{'d', d_.path()}, {'s', start_.path()}});
  const std::string failure = "unable to create file [S:\\\\kelvane.log], GetLastError: 00000005\r\n";
  EXPECT_EQ(after_banner(r),
            USAGE + settings("1000", "D: ") + progress("D:\\") + BLANK_LINE + "\n" + comparing("100") +
                every_text_unlogged({"\r\n", "-- size=", "1,000", "\r\n", "D:\\b", "\r\n", "D:\\a", "\r\n"}, failure));
  // The run leaves the directory in the log's place as it was.
  EXPECT_TRUE(std::filesystem::is_directory(start_ / "kelvane.log"));
}

TEST_F(kelvane_run, shows_characters_above_u00ff_as_question_marks_in_formatted_text_only) {
  const std::filesystem::path greek = start_ / std::filesystem::u8path("\xCE\xB1\xCE\xB2\xE4\xB8\xAD");
  std::filesystem::create_directories(greek / "kelvane.log");
  const std::string content = fixture::pattern(1000, 1);
  fixture::write_file(d_ / "\xCE\xB1", content);
  fixture::write_file(d_ / "\xCE\xB2", content);
  // Called directly because the start directory is the nested greek path rather than start_.
  const run_result r = run_kelvane(run_options{{"D", "1000"}, {{'d', d_.path()}}, greek, false});
  const std::string failure =
      "unable to create file [" + shown(start_.path()) + "\\???\\kelvane.log], GetLastError: 00000005\r\n";
  EXPECT_EQ(after_banner(r),
            USAGE + settings("1000", "D: ") + progress("D:\\") + BLANK_LINE + "\n" + comparing("100") +
                every_text_unlogged(
                    {"\r\n", "-- size=", "1,000", "\r\n", "D:\\\xCE\xB2", "\r\n", "D:\\\xCE\xB1", "\r\n"}, failure));
}

// An earlier log that cannot be removed is named once, and this run writes
// none: its records would go after the earlier run's.
TEST_F(kelvane_run, an_earlier_log_held_by_another_process_is_named_and_kept) {
  // The earlier log is held open, so the run cannot remove it. The failure comes before the walk,
  // and the records go to the console only, with no "See" line.
  const std::string content = fixture::pattern(1000, 1);
  fixture::write_file(d_ / "a", content);
  fixture::write_file(d_ / "b", content);
  fixture::write_file(start_ / "kelvane.log", "held");
  // r is declared outside the block so the holder is released before r.log reads the file.
  run_result r;
  {
    const e2e::file_holder holder(start_ / "kelvane.log");
    r = run({"D", "1000"}, {{'d', d_.path()}});
  }
  EXPECT_EQ(after_banner(r), USAGE + settings("1000", "D: ") +
                                 "cannot remove the old kelvane.log (GetLastError: 00000020): no log for this run\n" +
                                 progress("D:\\") + BLANK_LINE + "\n" + comparing("100") +
                                 "\r\n-- size=1,000\r\nD:\\b\r\nD:\\a\r\n");
  EXPECT_EQ(r.log, "held");
}

// A file another program holds is never a copy, and is named. Windows
// refuses the open; on Linux the lock is asked for once the bytes are found
// equal, so the percentages come first.
TEST_F(kelvane_run, a_file_held_by_another_program_is_named_and_never_a_copy) {
  // Three equal files, with b held.
  const std::string content = fixture::pattern(1000, 1);
  fixture::write_file(d_ / "a", content);
  fixture::write_file(d_ / "b", content);
  fixture::write_file(d_ / "c", content);
  run_result r;
  {
    const e2e::file_holder holder(d_ / "b");
    r = run({"D", "1000"}, {{'d', d_.path()}});
  }
  // Under Wine the open is refused before any comparison, so no percentage line precedes the name.
  const std::string held_b =
      e2e::under_wine() ? "cannot open file D:\\b\n" : comparing("100") + "cannot open file D:\\b\n";
  // c against b, then c against a; then b against a.
  EXPECT_EQ(after_banner(r), USAGE + settings("1000", "D: ") + progress("D:\\") + BLANK_LINE + "\n" + held_b +
                                 comparing("100") + "\r\n-- size=1,000\r\nD:\\c\r\nD:\\a\r\n" + held_b +
                                 "See kelvane.log file for log (UTF8)\n");
  EXPECT_EQ(r.log, "\r\n-- size=1,000\r\nD:\\c\r\nD:\\a\r\n");
}

// A copy read whole alongside another comparison is its own comparison's
// copy only if no other program holds it either: here c's comparison with b
// reads a along, but a is held, and its own comparison names it.
TEST_F(kelvane_run, a_held_file_read_alongside_a_copy_is_named_and_never_a_copy) {
  // Three equal files with a held: c and b are logged after one comparison, and a is named once,
  // in its own comparison.
  const std::string content = fixture::pattern(1000, 1);
  for (const char* name : {"a", "b", "c"}) fixture::write_file(d_ / name, content);
  run_result r;
  {
    const e2e::file_holder holder(d_ / "a");
    r = run({"D", "1000"}, {{'d', d_.path()}});
  }
  const std::string held_a =
      e2e::under_wine() ? "cannot open file D:\\a\n" : comparing("100") + "cannot open file D:\\a\n";
  EXPECT_EQ(after_banner(r), USAGE + settings("1000", "D: ") + progress("D:\\") + BLANK_LINE + "\n" + comparing("100") +
                                 "\r\n-- size=1,000\r\nD:\\c\r\nD:\\b\r\n" + held_a +
                                 "See kelvane.log file for log (UTF8)\n");
  EXPECT_EQ(r.log, "\r\n-- size=1,000\r\nD:\\c\r\nD:\\b\r\n");
}

// Listing and reading ahead, as over a slow device, changes nothing the run
// writes and keeps none of its opens out, also of files held without
// sharing: the same text and log as on one thread. The tree has directories
// enough for the walk's threads to list ahead of it.
TEST_F(kelvane_run, reading_ahead_changes_nothing_it_writes) {
  // Six size groups of 1000 + 70000·group bytes (1,000 up to 351,000). Even-numbered files share
  // seed 1, so 0, 2 and 4 are copies, while 1 and 3 get seeds 11 and 13. Each group also has 30
  // directories holding 3000-byte files in three contents (dir % 3).
  for (int group = 0; group < 6; ++group) {
    const std::string size_dir = "size" + std::to_string(group);
    for (int file = 0; file < 5; ++file) {
      const unsigned seed = file % 2 == 0 ? 1u : static_cast<unsigned>(file + 10);
      fixture::write_file(d_ / size_dir / "sub" / (std::to_string(file) + ".bin"),
                          fixture::pattern(1000 + 70000 * static_cast<std::uint64_t>(group), seed));
    }
    for (int dir = 0; dir < 30; ++dir) {
      fixture::write_file(d_ / size_dir / (std::string("d") + std::to_string(dir)) / "x" / "same.bin",
                          fixture::pattern(3000, static_cast<unsigned>(dir % 3)));
    }
  }
  // A hard link adds a second name for 0.bin.
  std::filesystem::create_hard_link(d_ / "size0" / "sub" / "0.bin", d_ / "size0" / "link.bin");
  // Environment variables go in as the fifth run_options member.
  const auto run_with = [&](std::map<std::string, std::string> variables) {
    return run_kelvane(run_options{{"D", "1000"}, {{'d', d_.path()}}, start_.path(), false, std::move(variables)});
  };
  // One run with read-ahead set to 0, the other with the test read-ahead switch; output and log
  // must match byte for byte.
  const run_result one_thread = run_with({{"KELVANE_READ_AHEAD", "0"}});
  const run_result ahead = run_with({{"KELVANE_TEST_READ_AHEAD", "1"}});
  // These finds show the one-thread run did produce records, so the equality checks below compare
  // real output.
  EXPECT_NE(one_thread.out.find("-- size=71,000"), std::string::npos);
  EXPECT_NE(one_thread.out.find("-- size=3,000\r\nD:\\size5\\d9\\x\\same.bin\r\n"), std::string::npos);
  EXPECT_EQ(ahead.out, one_thread.out);
  EXPECT_EQ(ahead.log, one_thread.log);
  EXPECT_EQ(ahead.exit_code, 0);
}

// A reader of standard output that falls behind holds the run up, and
// changes nothing of what it gets: a group of many names of one file, its
// copies and names of another writes megabytes of texts, most of them from
// where the run holds them, while the reader takes nothing for a second.
TEST_F(kelvane_run, a_reader_that_falls_behind_gets_the_same_stream) {
  // 800 rounds add names a… of first.bin, names c… of second.bin, and every tenth round a true
  // copy b…, 80 in all.
  if (e2e::under_wine()) GTEST_SKIP() << "the slow reader is a Linux shell's";
  const std::string first = fixture::pattern(1000, 1);
  fixture::write_file(d_ / "first.bin", first);
  fixture::write_file(d_ / "second.bin", fixture::pattern(1000, 2));
  for (int i = 0; i < 800; ++i) {
    const std::string number = std::to_string(10000 + i);
    std::filesystem::create_hard_link(d_ / "first.bin", d_ / ("a" + number + ".bin"));
    std::filesystem::create_hard_link(d_ / "second.bin", d_ / ("c" + number + ".bin"));
    if (i % 10 == 0) fixture::write_file(d_ / ("b" + number + ".bin"), first);
  }
  run_options options{{"D", "1000"}, {{'d', d_.path()}}, start_.path()};
  const run_result at_once = run_kelvane(options);
  // The shell runs the program as "$@" ("sh" fills $0) and pipes its output through a reader that
  // waits one second before reading.
  options.under = {"/bin/sh", "-c", "\"$@\" | { sleep 1; cat; }", "sh"};
  const run_result behind = run_kelvane(options);
  EXPECT_EQ(at_once.exit_code, 0);
  // 4 << 20 is 4,194,304 bytes, enough output to fill the pipe while the reader sleeps.
  EXPECT_GT(at_once.out.size(), std::size_t{4} << 20);
  EXPECT_NE(at_once.out.find("-- size=1,000\r\n"), std::string::npos);
  EXPECT_EQ(behind.out, at_once.out);
  EXPECT_EQ(behind.log, at_once.log);
  // The shell's: its reader's, once it has read everything.
  EXPECT_EQ(behind.exit_code, 0);
}

}  // namespace
