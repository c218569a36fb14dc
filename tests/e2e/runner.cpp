/*
 * Runs the program under test in a forked child and returns its standard output, read through a
 * pipe, its exit code and the kelvane.log it leaves in the start directory. run_kelvane builds a
 * temporary drive table of directory links named like "d:", passes it in KELVANE_DRIVES, and runs
 * either a shared copy of the binary or the build with planned faults. Under Wine the links go
 * into the prefix's dosdevices folder instead. file_holder starts a helper, waits for the helper's
 * marker file to appear, and on destruction removes the marker and then waits for the helper to
 * end.
 */
#include "e2e/runner.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "support/fixture.h"

namespace e2e {

namespace {

// A copy of the binary that every user may run, wherever the build lies.
const std::filesystem::path& shared_binary() {
  // Static, so the directory and the copy last until the test process exits and the copy is made
  // once, at the first call; copy_file would throw on a second copy to the same name.
  static fixture::temp_dir dir;
  static const std::filesystem::path binary = [] {
    const std::filesystem::path copy = dir / "kelvane";
    std::filesystem::copy_file(KELVANE_BINARY, copy);
    // Mode 0755 lets user 65534, run through setpriv, execute the copy.
    std::filesystem::permissions(copy, std::filesystem::perms(0755));
    return copy;
  }();
  return binary;
}

using environment = std::map<std::string, std::string>;

// Reads until end of file, retrying reads cut short by a signal; any other error ends the loop and
// returns what was read so far.
std::string read_all(int fd) {
  std::string out;
  char buffer[65536];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

// Each letter becomes a link named letter plus colon, so 'd' maps table/d: to its target; a link
// that already exists makes create_directory_symlink throw.
void map_drives(const std::filesystem::path& table, const std::map<char, std::filesystem::path>& drives) {
  for (const auto& [letter, target] : drives) {
    std::filesystem::create_directory_symlink(target, table / (std::string(1, letter) + ":"));
  }
}

run_result run_command(std::vector<std::string> command, const std::filesystem::path& start,
                       const environment& variables, const std::optional<std::string>& output = std::nullopt) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipe_fds[1], STDOUT_FILENO);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    // An empty output path closes standard output, so every console write by the program fails.
    if (output && output->empty()) close(STDOUT_FILENO);
    if (output && !output->empty()) {
      // Opened without O_CREAT, so the file must already exist, as /dev/full does.
      const int fd = open(output->c_str(), O_WRONLY);
      if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(125);
      close(fd);
    }
    // Exit codes 125, 126 and 127 mark a child that failed to redirect output, to enter the start
    // directory, or to exec.
    if (chdir(start.c_str()) != 0) _exit(126);
    // An empty value takes the variable away.
    for (const auto& [name, value] : variables) {
      if (value.empty()) {
        unsetenv(name.c_str());
      } else {
        setenv(name.c_str(), value.c_str(), 1);
      }
    }
    // The pointers point into the child's copy of command and stay valid until execv replaces the
    // process; execv does no PATH search, so the first word must be a path.
    std::vector<char*> argv;
    for (std::string& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The parent must close its write end first, or read_all never sees end of file.
  close(pipe_fds[1]);
  run_result result;
  // Output is drained before waitpid, so a child that writes more than the pipe holds cannot block
  // while the parent waits for it.
  result.out = read_all(pipe_fds[0]);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // A child killed by a signal is reported as 128 plus its number, so SIGTERM (15) gives 143.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  const std::filesystem::path log = start / "kelvane.log";
  // symlink_status counts a link left in the log's place as present, where status would follow it.
  if (std::filesystem::exists(std::filesystem::symlink_status(log))) result.log = fixture::read_file(log);
  return result;
}

// Wine takes its drives from the links in the prefix's dosdevices folder.
run_result run_under_wine(const run_options& options) {
  const char* prefix = std::getenv("WINEPREFIX");
  const char* loader = std::getenv("KELVANE_E2E_WINE");
  if (prefix == nullptr || loader == nullptr) throw std::runtime_error("WINEPREFIX or KELVANE_E2E_WINE is not set");
  const std::vector<std::string> launch = {loader, std::getenv("KELVANE_E2E_EXE")};
  const char* with_faults = std::getenv("KELVANE_E2E_FAULTS_EXE");
  const std::filesystem::path devices = std::filesystem::path(prefix) / "dosdevices";
  if (!std::filesystem::exists(devices)) {
    // The first run makes the prefix; with an empty drive list it scans nothing.
    fixture::temp_dir scratch;
    std::vector<std::string> first = launch;
    // One empty argument, so no drive letter is selected.
    first.push_back("");
    run_command(first, scratch.path(), {});
  }
  // Drive links left by earlier runs are removed, except Wine's own C: and Z:, so only this run's
  // drives are mapped.
  for (const auto& entry : std::filesystem::directory_iterator(devices)) {
    const std::string name = entry.path().filename().string();
    if (name.size() == 2 && name[1] == ':' && name != "c:" && name != "z:") std::filesystem::remove(entry.path());
  }
  map_drives(devices, options.drives);
  std::vector<std::string> command = launch;
  if (!options.faults.empty()) {
    if (with_faults == nullptr) throw std::runtime_error("KELVANE_E2E_FAULTS_EXE is not set");
    command[1] = with_faults;
  }
  command.insert(command.end(), options.args.begin(), options.args.end());
  // The fault variables are the only environment changes; under Wine the drives come from the
  // prefix, not from KELVANE_DRIVES.
  return run_command(command, options.start, options.faults);
}

}  // namespace

bool under_wine() { return std::getenv("KELVANE_E2E_EXE") != nullptr; }

// The helper signals that it holds the file by creating path plus ".held", so /tmp/x/a.bin gives
// /tmp/x/a.bin.held.
file_holder::file_holder(const std::filesystem::path& path) : marker_(path.string() + ".held") {
  std::vector<std::string> command = {KELVANE_HOLD_FILE, path.string()};
  if (under_wine()) {
    // Under Wine the path goes through its drive Z:, which maps "/".
    std::string dos = "Z:" + path.string();
    // A Linux path such as /tmp/a becomes Z:\tmp\a.
    for (char& c : dos) c = c == '/' ? '\\' : c;
    command = {std::getenv("KELVANE_E2E_WINE"), std::getenv("KELVANE_E2E_HOLD_EXE"), dos};
  }
  pid_ = fork();
  if (pid_ == 0) {
    std::vector<char*> argv;
    for (std::string& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // Polls every 10 ms, up to 3,000 times (about 30 seconds), and throws if the marker never
  // appears.
  for (int waited = 0; !std::filesystem::exists(marker_) && waited < 3000; ++waited) usleep(10000);
  if (!std::filesystem::exists(marker_)) throw std::runtime_error("the helper did not take " + path.string());
}

file_holder::~file_holder() {
  std::error_code ignored;
  // Errors are ignored here, since a destructor must not throw.
  std::filesystem::remove(marker_, ignored);
  int status = 0;
  waitpid(pid_, &status, 0);
}

bool can_run_as_nobody() { return !under_wine() && geteuid() == 0 && access("/usr/bin/setpriv", X_OK) == 0; }

run_result run_kelvane(const run_options& options) {
  if (under_wine()) return run_under_wine(options);
  fixture::temp_dir table;
  map_drives(table.path(), options.drives);
  std::vector<std::string> command = options.under;
  if (options.as_nobody) {
    command.insert(command.end(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  }
  // Reading ahead forced for the whole suite takes the test build.
  const bool forced_ahead = std::getenv("KELVANE_TEST_READ_AHEAD") != nullptr;
  // The shared copy runs only when no faults are planned and read-ahead is not forced; otherwise
  // the fault build runs.
  command.push_back(options.faults.empty() && !forced_ahead ? shared_binary().string() : KELVANE_WITH_FAULTS);
  command.insert(command.end(), options.args.begin(), options.args.end());
  environment variables = options.faults;
  // With system_drives the value is empty, which run_command turns into unsetenv. The table
  // directory lives until run_command returns, so its links last the whole run.
  variables["KELVANE_DRIVES"] = options.system_drives ? std::string() : table.path().string();
  return run_command(command, options.start, variables, options.output);
}

}  // namespace e2e
