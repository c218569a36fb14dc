#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/layer.h"
#include "platform/posix/posix_layer.h"

namespace platform {

namespace {

// Standard output needs no state of its own: any non-null value names it.
int standard_output_token;

// A program started with standard output closed would give that descriptor
// to the first file it opens, the log among them, and write console text
// into it: the descriptor is taken by /dev/null before anything is opened.
const bool standard_output_held = [] {
  if (fcntl(STDOUT_FILENO, F_GETFD) != -1 || errno != EBADF) return true;
  const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  if (fd != STDOUT_FILENO) {
    dup2(fd, STDOUT_FILENO);
    close(fd);
  }
  return true;
}();

}  // namespace

HANDLE GetStdHandle(DWORD which) { return which == STD_OUTPUT_HANDLE ? &standard_output_token : INVALID_HANDLE_VALUE; }

// The console, or whatever standard output was redirected to, receives the
// text's UTF-8 bytes, in order with the formatted channel.
BOOL WriteConsoleW(HANDLE, const char16_t* text, DWORD length, DWORD* written, void*) {
  put_console_text(std::u16string_view(text, length));
  if (written != nullptr) *written = length;
  return TRUE;
}

void write_console(const console_text& text) { put_console_text(text); }

void write_console(const console_run& run, std::size_t from) { put_console_run(run, from); }

// A terminal here takes bytes like anything else.
bool standard_output_is_console() { return false; }

std::size_t standard_output_screen_width() {
  struct winsize size {};
  if (!isatty(STDOUT_FILENO) || ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

bool standard_output_is_device() {
  struct stat st;
  return fstat(STDOUT_FILENO, &st) == 0 && S_ISCHR(st.st_mode) && !isatty(STDOUT_FILENO);
}

void write_console_text(const char16_t* text, std::size_t length) {
  std::string bytes;
  append_utf8(bytes, std::u16string_view(text, length));
  write_standard_output(bytes.data(), bytes.size());
}

namespace {

// A reader that has gone away must not end the run: the log still needs
// every record.
void ignore_broken_pipes() {
  static const bool pipe_ignored = signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)pipe_ignored;
}

}  // namespace

void write_standard_output(const char* data, std::size_t size) {
  ignore_broken_pipes();
  while (size > 0) {
    const ssize_t n = write(STDOUT_FILENO, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void write_standard_output(const std::string_view* parts, std::size_t count) {
  ignore_broken_pipes();
  std::array<iovec, 64> vectors;
  while (count > 0) {
    std::size_t used = 0;
    for (; used < count && used < vectors.size(); ++used)
      vectors[used] = iovec{const_cast<char*>(parts[used].data()), parts[used].size()};
    ssize_t n = writev(STDOUT_FILENO, vectors.data(), static_cast<int>(used));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    // What a short write left of the parts goes out as single writes.
    std::size_t at = 0;
    for (; at < used && static_cast<std::size_t>(n) >= parts[at].size(); ++at)
      n -= static_cast<ssize_t>(parts[at].size());
    if (at < used) {
      write_standard_output(parts[at].data() + n, parts[at].size() - static_cast<std::size_t>(n));
      ++at;
    }
    parts += at;
    count -= at;
  }
}

}  // namespace platform
