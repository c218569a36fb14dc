// A run's log holds whole records of that run only: a second run in the same
// directory keeps out of it, a stopped run leaves the records it finished,
// and an earlier log that cannot be removed is named and left alone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <random>
#include <thread>

#include "e2e/expected.h"
#include "e2e/runner.h"
#include "support/fixture.h"

namespace {

using namespace e2e;

const std::string FOUND = "See kelvane.log file for log (UTF8)\n";

// Whole records, and nothing else: each an empty line, its header, and two
// or more paths, every line ended.
bool whole_records(const std::string& log) {
  std::size_t at = 0;
  while (at < log.size()) {
    if (log.compare(at, 10, "\r\n-- size=") != 0) return false;
    at += 10;
    const std::size_t header_end = log.find("\r\n", at);
    if (header_end == std::string::npos || header_end == at || log.find_first_not_of("0123456789,", at) != header_end) {
      return false;
    }
    at = header_end + 2;
    int paths = 0;
    while (at < log.size() && log.compare(at, 3, "D:\\") == 0) {
      const std::size_t end = log.find("\r\n", at);
      if (end == std::string::npos) return false;
      at = end + 2;
      ++paths;
    }
    if (paths < 2) return false;
  }
  return true;
}

std::string quoted(const std::filesystem::path& path) {
  std::string text = "'";
  text += path.string();
  text += "'";
  return text;
}

// A pair of 5,000-byte files on D, found while a second run starts in the
// same directory and scans E: the first run keeps its log whole, the second
// says it writes none and shows what it finds. Before the first run's
// comparison, and again after it has logged a record.
TEST(log_ownership, a_second_run_in_the_directory_writes_no_log_and_removes_none) {
  if (under_wine()) GTEST_SKIP() << "the second run is started from a shell";
  for (const int before_open : {1, 3}) {
    fixture::temp_dir start, d, e, drives_of_second;
    const std::string big = fixture::pattern(6000, 1), small = fixture::pattern(5000, 2);
    fixture::write_file(d / "a" / "x.bin", big);
    fixture::write_file(d / "b" / "y.bin", big);
    fixture::write_file(d / "a" / "v.bin", small);
    fixture::write_file(d / "b" / "w.bin", small);
    fixture::write_file(e / "p.bin", fixture::pattern(5000, 3));
    fixture::write_file(e / "q.bin", fixture::pattern(5000, 3));
    std::filesystem::create_directory_symlink(e.path(), drives_of_second / "e:");
    const std::filesystem::path second_out = drives_of_second / "second.out";
    const std::string second = "cd " + quoted(start.path()) + " && KELVANE_DRIVES=" + quoted(drives_of_second.path()) +
                               " " + KELVANE_BINARY + " E 1000 > " + quoted(second_out);
    const run_result first =
        run_kelvane(run_options{{"D", "1000"},
                                {{'d', d.path()}},
                                start.path(),
                                false,
                                {{"KELVANE_TEST_BEFORE_OPEN", std::to_string(before_open) + ":" + second}}});
    EXPECT_EQ(first.log,
              "\r\n-- size=6,000\r\nD:\\b\\y.bin\r\nD:\\a\\x.bin\r\n"
              "\r\n-- size=5,000\r\nD:\\b\\w.bin\r\nD:\\a\\v.bin\r\n")
        << before_open;
    EXPECT_TRUE(after_banner(first).ends_with(FOUND));
    const std::string shown_by_second = fixture::read_file(second_out);
    EXPECT_NE(shown_by_second.find("another run is writing kelvane.log here: no log for this run\n"),
              std::string::npos);
    EXPECT_NE(shown_by_second.find("\r\n-- size=5,000\r\nE:\\q.bin\r\nE:\\p.bin\r\n"), std::string::npos);
    EXPECT_EQ(shown_by_second.find(FOUND), std::string::npos);
  }
}

// The same when the second run finds nothing: the first run's log stays.
TEST(log_ownership, a_second_run_that_finds_nothing_leaves_the_log_of_the_first) {
  if (under_wine()) GTEST_SKIP() << "the second run is started from a shell";
  fixture::temp_dir start, d, e, drives_of_second;
  const std::string content = fixture::pattern(5000, 1);
  fixture::write_file(d / "a" / "x.bin", content);
  fixture::write_file(d / "b" / "y.bin", content);
  fixture::write_file(d / "c" / "z.bin", fixture::pattern(4000, 2));
  fixture::write_file(d / "c" / "t.bin", fixture::pattern(4000, 3));
  std::filesystem::create_directory(e / "empty");
  std::filesystem::create_directory_symlink(e.path(), drives_of_second / "e:");
  const std::string second = "cd " + quoted(start.path()) + " && KELVANE_DRIVES=" + quoted(drives_of_second.path()) +
                             " " + KELVANE_BINARY + " E 1000 > /dev/null";
  // The third open is the first of the 4,000-byte pair: the record of the
  // 5,000-byte pair is in the log by then.
  const run_result first = run_kelvane(run_options{
      {"D", "1000"}, {{'d', d.path()}}, start.path(), false, {{"KELVANE_TEST_BEFORE_OPEN", "3:" + second}}});
  EXPECT_EQ(first.log, "\r\n-- size=5,000\r\nD:\\b\\y.bin\r\nD:\\a\\x.bin\r\n");
}

// INT, TERM and HUP at moments spread over a run that logs 2,000 pairs, its
// console to a file: every log is whole records, and the exit code is the
// signal's.
TEST(log_ownership, a_stopped_run_leaves_whole_records_only) {
  if (under_wine()) GTEST_SKIP() << "signals are the Linux build's";
  fixture::temp_dir d, drives;
  for (int i = 0; i < 2000; ++i) {
    const std::string content = fixture::pattern(1000 + i, static_cast<unsigned>(i));
    std::string name = "f";
    name += std::to_string(i);
    fixture::write_file(d / "a" / (name + ".bin"), content);
    fixture::write_file(d / "b" / (name + ".bin"), content);
  }
  std::filesystem::create_directory_symlink(d.path(), drives / "d:");
  // The whole log, for the moments of the stops: when the log has grown to a
  // size picked at random below it.
  std::uintmax_t whole_size = 0;
  {
    fixture::temp_dir start;
    const run_result whole = run_kelvane(run_options{{"D", "1000"}, {{'d', d.path()}}, start.path()});
    ASSERT_TRUE(whole.log && whole_records(*whole.log));
    whole_size = whole.log->size();
  }
  std::mt19937 random(7);
  int stopped = 0;
  for (int trial = 0; trial < 24; ++trial) {
    constexpr int signals[] = {SIGINT, SIGTERM, SIGHUP};
    const int signal = signals[trial % 3];
    fixture::temp_dir start;
    const pid_t child = fork();
    if (child == 0) {
      const std::string out = (start / "out").string();
      if (!freopen(out.c_str(), "w", stdout) || chdir(start.path().c_str()) != 0) _exit(126);
      setenv("KELVANE_DRIVES", drives.path().c_str(), 1);
      execl(KELVANE_BINARY, KELVANE_BINARY, "D", "1000", static_cast<char*>(nullptr));
      _exit(127);
    }
    const std::filesystem::path log = start / "kelvane.log";
    const std::uintmax_t stop_at = std::uniform_int_distribution<std::uintmax_t>(1, whole_size * 9 / 10)(random);
    int status = 0;
    bool ended = false;
    for (std::error_code error; !ended && (std::filesystem::file_size(log, error) < stop_at || error);) {
      ended = waitpid(child, &status, WNOHANG) == child;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    if (!ended) {
      kill(child, signal);
      waitpid(child, &status, 0);
    }
    ASSERT_TRUE(WIFEXITED(status)) << trial;
    if (WEXITSTATUS(status) == 0) continue;  // done before the signal came
    ++stopped;
    EXPECT_EQ(WEXITSTATUS(status), 128 + signal) << trial;
    if (std::filesystem::exists(log)) {
      EXPECT_TRUE(whole_records(fixture::read_file(log))) << trial;
    }
  }
  // Nearly every run is stopped while it logs.
  EXPECT_GT(stopped, 16);
}

// A set of signals of a live thread, from /proc ("SigBlk", held off;
// "SigCgt", handled): bit n - 1 for signal n. None once the thread is gone
// or ending.
std::optional<std::uint64_t> signals_of(pid_t process, const std::string& thread, const std::string& which) {
  std::ifstream status("/proc/" + std::to_string(process) + "/task/" + thread + "/status");
  std::optional<std::uint64_t> found;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("State:") && line.find_first_of("ZX", 6) != std::string::npos) return std::nullopt;
    if (line.starts_with(which + ":")) found = std::stoull(line.substr(which.size() + 1), nullptr, 16);
  }
  return found;
}

// A run whose read-ahead starts its threads from the first directories on,
// stopped at moments spread over its start: every thread but the program's
// holds the stops off from its first moment, the program's thread takes
// them, and every log is whole records.
TEST(log_ownership, a_stop_while_threads_start_is_taken_by_the_programs_thread) {
  if (under_wine()) GTEST_SKIP() << "signals are the Linux build's";
  fixture::temp_dir d, drives;
  for (int i = 0; i < 300; ++i) {
    const std::string content = fixture::pattern(2000 + i, static_cast<unsigned>(i));
    const std::string name = std::string("d") + std::to_string(i);
    fixture::write_file(d / name / "a" / "x.bin", content);
    fixture::write_file(d / name / "b" / "y.bin", content);
  }
  std::filesystem::create_directory_symlink(d.path(), drives / "d:");
  constexpr std::uint64_t STOPS = (1u << (SIGINT - 1)) | (1u << (SIGTERM - 1)) | (1u << (SIGHUP - 1));
  std::mt19937 random(11);
  int stopped = 0;
  int threads_seen = 0;
  // Threads other than the program's seen able to take a stop.
  int taking_stops = 0;
  for (int trial = 0; trial < 30; ++trial) {
    constexpr int signals[] = {SIGINT, SIGTERM, SIGHUP};
    const int signal = signals[trial % 3];
    fixture::temp_dir start;
    const pid_t child = fork();
    if (child == 0) {
      const std::string out = (start / "out").string();
      if (!freopen(out.c_str(), "w", stdout) || chdir(start.path().c_str()) != 0) _exit(126);
      setenv("KELVANE_DRIVES", drives.path().c_str(), 1);
      setenv("KELVANE_TEST_READ_AHEAD", "1", 1);
      execl(KELVANE_WITH_FAULTS, KELVANE_WITH_FAULTS, "D", "1000", static_cast<char*>(nullptr));
      _exit(127);
    }
    // From the moment the program handles the stops, every thread seen while
    // the run goes, up to a moment picked at random within its first tens of
    // milliseconds.
    const std::string program = std::to_string(child);
    const auto given_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((signals_of(child, program, "SigCgt").value_or(0) & STOPS) != STOPS &&
           std::chrono::steady_clock::now() < given_up) {
    }
    const auto stop_at =
        std::chrono::steady_clock::now() + std::chrono::microseconds(std::uniform_int_distribution(0, 40000)(random));
    do {
      std::error_code error;
      for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(child) + "/task", error)) {
        const std::string thread = task.path().filename().string();
        if (thread == std::to_string(child)) continue;
        const std::optional<std::uint64_t> held = signals_of(child, thread, "SigBlk");
        if (!held) continue;  // gone meanwhile
        ++threads_seen;
        if ((*held & STOPS) == STOPS) continue;
        // A thread that ends shows no mask for the moment before it is gone.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const std::optional<std::uint64_t> still = signals_of(child, thread, "SigBlk");
        if (still && (*still & STOPS) != STOPS) ++taking_stops;
      }
    } while (std::chrono::steady_clock::now() < stop_at);
    kill(child, signal);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << trial;
    if (WEXITSTATUS(status) == 0) continue;  // done before the signal came
    ++stopped;
    EXPECT_EQ(WEXITSTATUS(status), 128 + signal) << trial;
    const std::filesystem::path log = start / "kelvane.log";
    if (std::filesystem::exists(log)) {
      EXPECT_TRUE(whole_records(fixture::read_file(log))) << trial;
    }
  }
  EXPECT_GT(stopped, 10);
  EXPECT_GT(threads_seen, 0);
  EXPECT_EQ(taking_stops, 0);
}

// A start directory that the run may not write to, holding an earlier run's
// log: the log cannot be removed, which is said once; it is left as it is,
// and nothing points at it.
TEST(log_ownership, an_earlier_log_in_a_read_only_start_directory_is_named_and_left) {
  if (!can_run_as_nobody()) GTEST_SKIP() << "needs root and setpriv, and the Linux build";
  fixture::temp_dir start, d;
  const std::string content = fixture::pattern(2000, 1);
  fixture::write_file(d / "a" / "x.bin", content);
  fixture::write_file(d / "b" / "y.bin", content);
  fixture::write_file(start / "kelvane.log", "\r\n-- size=9\r\nD:\\old\r\nD:\\older\r\n");
  std::filesystem::permissions(start / "kelvane.log", std::filesystem::perms(0666));
  std::filesystem::permissions(start.path(), std::filesystem::perms(0555));
  const run_result r = run_kelvane(run_options{{"D", "1000"}, {{'d', d.path()}}, start.path(), true});
  std::filesystem::permissions(start.path(), std::filesystem::perms(0755));
  EXPECT_EQ(after_banner(r), USAGE + settings("1000", "D: ") +
                                 "cannot remove the old kelvane.log (GetLastError: 00000005): no log for this run\n" +
                                 progress("D:\\") + progress("D:\\a\\") + progress("D:\\b\\") + BLANK_LINE + "\n" +
                                 comparing("100") + "\r\n-- size=2,000\r\nD:\\b\\y.bin\r\nD:\\a\\x.bin\r\n");
  EXPECT_EQ(r.log, "\r\n-- size=9\r\nD:\\old\r\nD:\\older\r\n");
}

}  // namespace
