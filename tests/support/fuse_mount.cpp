/*
 * Starts the fuse_drive server in a forked child for the life of a fuse_mount, and waits until the
 * mount point's device differs from its parent's, which is how the mount is detected. unavailable
 * tells a test beforehand whether mounting can work here. The destructor lets go of any held read,
 * detaches the mount and stops the server.
 */
#include "support/fuse_mount.h"

#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace fixture {

namespace {

// A mount point shows by an st_dev that differs from its parent directory's; the function returns
// false if either stat fails.
bool mounted_at(const std::filesystem::path& root) {
  struct stat above {};
  struct stat at {};
  return stat(root.parent_path().c_str(), &above) == 0 && stat(root.c_str(), &at) == 0 && at.st_dev != above.st_dev;
}

}  // namespace

std::optional<std::string> fuse_mount::unavailable() {
  if (std::string(KELVANE_FUSE_DRIVE).empty()) return "the FUSE drive is not built here (no libfuse3)";
  if (access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse here";
  if (geteuid() != 0) return "mounting a FUSE drive needs root";
  return std::nullopt;
}

fuse_mount::fuse_mount(const std::filesystem::path& tree, const std::vector<std::string>& faults)
    : root_(place_ / "drive") {
  std::filesystem::create_directory(root_);
  std::vector<std::string> command = {KELVANE_FUSE_DRIVE, tree.string(), root_.string(), control().string()};
  command.insert(command.end(), faults.begin(), faults.end());
  const pid_t parent = getpid();
  server_ = fork();
  if (server_ < 0) throw std::runtime_error("cannot start the FUSE drive");
  if (server_ == 0) {
    // A test that dies takes the drive with it: the server unmounts as it stops.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, no signal would ever come, so the child quits
    // at once.
    if (getppid() != parent) _exit(1);
    std::vector<char*> argv;
    for (std::string& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only if execv fails; 127 is the shell's code for a command that could not be run.
    _exit(127);
  }
  // Polls up to 1000 times at 10 ms, about ten seconds, and gives up early if the server has
  // already exited.
  for (int waited = 0; waited < 1000 && !mounted_at(root_); ++waited) {
    int status = 0;
    if (waitpid(server_, &status, WNOHANG) == server_) {
      server_ = -1;
      throw std::runtime_error("the FUSE drive stopped before it was mounted");
    }
    usleep(10000);
  }
  if (!mounted_at(root_)) throw std::runtime_error("the FUSE drive did not come up");
}

fuse_mount::~fuse_mount() {
  // Let go of any read the test held, then take the drive away even while
  // something still stands in it.
  std::error_code ignored;
  // Creating release ends wait_for_release in the server; MNT_DETACH unmounts lazily, even while
  // files on the drive are still open.
  std::filesystem::create_directory(control_ / "release", ignored);
  umount2(root_.c_str(), MNT_DETACH);
  if (server_ > 0) {
    kill(server_, SIGTERM);
    int status = 0;
    waitpid(server_, &status, 0);
  }
}

}  // namespace fixture
