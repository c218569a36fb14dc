// On a terminal, progress lines that the next one covers are not drawn: the
// run is as fast as redirected, the screen at the end is the one the whole
// stream leaves, and progress still comes while a long comparison runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "e2e/runner.h"
#include "support/fixture.h"
#include "support/screen.h"

namespace {

using namespace e2e;

// The program's output on a pseudo-terminal of 160 columns and 40 rows.
std::string run_on_terminal(const std::filesystem::path& start, const std::filesystem::path& drives,
                            const std::vector<std::string>& environment) {
  int master = -1;
  int slave = -1;
  struct winsize size {};
  size.ws_col = 160;
  size.ws_row = 40;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(master);
    setsid();
    dup2(slave, STDOUT_FILENO);
    close(slave);
    if (chdir(start.c_str()) != 0) _exit(126);
    setenv("KELVANE_DRIVES", drives.c_str(), 1);
    for (const std::string& variable : environment) putenv(const_cast<char*>(variable.c_str()));
    execl(KELVANE_WITH_FAULTS, KELVANE_WITH_FAULTS, "D", "1000", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(slave);
  std::string out;
  char buffer[65536];
  for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR);) {
    if (n > 0) out.append(buffer, static_cast<std::size_t>(n));
  }
  close(master);
  waitpid(child, nullptr, 0);
  return out;
}

TEST(terminal, the_screen_is_the_whole_streams_and_progress_still_comes) {
  if (under_wine()) GTEST_SKIP() << "a pseudo-terminal is the Linux build's";
  fixture::temp_dir d, drives, start;
  // Many directories, each a line the next one covers: the stream is tens of
  // kilobytes, far more than a loaded machine draws in the run's second.
  for (int i = 0; i < 400; ++i) fixture::write_file(d / ("dir" + std::to_string(i)) / "f.bin", "small");
  // A comparison long enough to be seen: 32 blocks of each file, read as
  // from a slow device.
  const std::string big = fixture::pattern(32 << 20, 5);
  fixture::write_file(d / "a" / "x.bin", big);
  fixture::write_file(d / "b" / "y.bin", big);
  std::filesystem::create_directory_symlink(d.path(), drives / "d:");
  const std::vector<std::string> slow = {"KELVANE_TEST_READ_DELAY=300"};

  const run_result redirected =
      run_kelvane(run_options{{"D", "1000"}, {{'d', d.path()}}, start.path(), false, {{"KELVANE_TEST_FAULTS", ""}}});
  std::filesystem::remove(start / "kelvane.log");
  const std::string shown = run_on_terminal(start.path(), drives.path(), slow);

  EXPECT_EQ(fixture::screen_of(shown, 160), fixture::screen_of(redirected.out, 160));
  EXPECT_LT(shown.size(), redirected.out.size() / 4);
  std::set<std::string> percentages;
  for (std::size_t at = shown.find("comparing... "); at != std::string::npos;
       at = shown.find("comparing... ", at + 1)) {
    percentages.insert(shown.substr(at, 17));
  }
  // About a third of a second of reading, drawn some ten times.
  EXPECT_GE(percentages.size(), 4u);
}

}  // namespace
