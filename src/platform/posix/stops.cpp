// A run stopped by INT, TERM or HUP leaves whole records: an append to the
// log that is in progress is cut back to where it began, and the process
// exits with 128 and the signal's number. The handler runs on the program's
// own thread (every other thread starts with them held off), in place of the
// code it stops, which never resumes.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <iterator>

#include "platform/layer.h"
#include "platform/posix/posix_layer.h"

namespace platform {

namespace {

// A handler takes no argument: the log writer passes the append in progress
// through cut_on_stop, and this is where the handler finds it.
std::atomic<int> cut_descriptor{-1};
std::atomic<std::uint64_t> cut_length{0};

void on_stop(int signal) {
  const int fd = cut_descriptor.load();
  if (fd >= 0) {
    while (ftruncate(fd, static_cast<off_t>(cut_length.load())) != 0 && errno == EINTR) {
    }
  }
  _exit(128 + signal);
}

// In place before the first text of the run, as standard output's
// descriptor is (console.cpp).
const bool stops_handled = [] {
  struct sigaction action {};
  action.sa_handler = on_stop;
  sigfillset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  return true;
}();

}  // namespace

constexpr int STOPS[] = {SIGINT, SIGTERM, SIGHUP};

// A stop that comes meanwhile waits, and is taken by the program's thread
// when it lets stops through again.
stops_held_off::stops_held_off() {
  sigset_t stops, before;
  sigemptyset(&stops);
  for (const int signal : STOPS) sigaddset(&stops, signal);
  pthread_sigmask(SIG_BLOCK, &stops, &before);
  for (unsigned i = 0; i < std::size(STOPS); ++i) {
    if (sigismember(&before, STOPS[i]) == 1) held_before_ |= 1u << i;
  }
}

stops_held_off::~stops_held_off() {
  sigset_t release;
  sigemptyset(&release);
  for (unsigned i = 0; i < std::size(STOPS); ++i) {
    if ((held_before_ & (1u << i)) == 0) sigaddset(&release, STOPS[i]);
  }
  pthread_sigmask(SIG_UNBLOCK, &release, nullptr);
}

void cut_on_stop(HANDLE file, std::uint64_t length) {
  if (file == INVALID_HANDLE_VALUE) {
    cut_descriptor.store(-1);
    return;
  }
  cut_descriptor.store(-1);
  cut_length.store(length);
  cut_descriptor.store(descriptor_of(file));
}

// Held by a lock on the directory itself, which no other program takes: the
// descriptor stays open, and the lock with it, until the process ends.
bool hold_log_directory() {
  const int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  const bool held_elsewhere = errno == EWOULDBLOCK;
  close(fd);
  return !held_elsewhere;
}

}  // namespace platform
