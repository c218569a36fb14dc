// Reading ahead opens only what the run's own rules let it open, and only
// while the run's waits are the device's.
#include "run_control/read_ahead.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/platform.h"
#include "support/fixture.h"
#include "support/test_seam.h"

namespace {

// The opens (and reads) of a directory and what lies in it, as the system
// reports them while the object lives.
class watched {
 public:
  watched(const std::filesystem::path& directory, std::uint32_t events) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    inotify_add_watch(fd_, directory.c_str(), events);
  }
  ~watched() { close(fd_); }
  watched(const watched&) = delete;
  watched& operator=(const watched&) = delete;

  // The names opened or read since the last look.
  std::vector<std::string> seen() {
    std::vector<std::string> names;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        names.push_back(event->len > 0 ? event->name : ".");
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return names;
  }

 private:
  int fd_;
};

TEST(read_ahead, reads_no_link_fifo_or_directory) {
  fixture::temp_dir tree;
  fixture::temp_dir outside;
  fixture::write_file(outside / "target.bin", fixture::pattern(5000, 1));
  fixture::write_file(tree / "plain.bin", fixture::pattern(5000, 1));
  std::filesystem::create_directory(tree / "sub");
  std::filesystem::create_symlink(outside / "target.bin", tree / "link.bin");
  std::filesystem::create_directory_symlink(outside.path(), tree / "linkdir");
  ASSERT_EQ(mkfifo((tree / "fifo.bin").c_str(), 0600), 0);
  watched outside_opens(outside.path(), IN_OPEN | IN_ACCESS);
  watched tree_opens(tree.path(), IN_OPEN);

  const std::u16string here = fixture::windows_form(tree.path()) + u"\\";
  // A FIFO opened for reading would wait for a writer: these return at once.
  for (const char16_t* name : {u"link.bin", u"fifo.bin", u"linkdir", u"sub", u"missing.bin"})
    platform::read_first_bytes_ahead(here + name);
  platform::read_first_bytes_ahead(here + u"plain.bin");

  EXPECT_EQ(outside_opens.seen(), std::vector<std::string>{});
  // The one regular file.
  EXPECT_EQ(tree_opens.seen(), (std::vector<std::string>{"plain.bin"}));
}

// The files given are read ahead only once the run's waits are long.
TEST(read_ahead, reads_files_ahead_only_for_a_device_that_makes_the_run_wait) {
  fixture::temp_dir tree;
  std::vector<std::u16string> paths;
  for (int i = 0; i < 5; ++i) {
    const std::string name = std::to_string(i) + ".bin";
    fixture::write_file(tree / name, fixture::pattern(3000, i));
    paths.push_back(fixture::windows_form(tree / name));
  }
  const auto path_at = [&paths](std::size_t at) { return paths[at]; };
  watched opens(tree.path(), IN_OPEN);

  // What is opened until `expected` opens were seen, or a second has passed.
  const auto seen_within = [&](std::size_t expected) {
    std::vector<std::string> names;
    for (int waited = 0; waited < 100 && names.size() < expected; ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      for (std::string& name : opens.seen()) names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto waits = [](read_ahead& ahead, int count, std::chrono::microseconds took) {
    for (int i = 0; i < count; ++i) ahead.waited(platform::wait_kind::open, took, 0);
  };
  {
    read_ahead ahead(4);
    ahead.files(paths.size(), path_at);
    // Waits from memory, and long ones short of one in eight.
    waits(ahead, 300, std::chrono::microseconds(1));
    waits(ahead, 31, std::chrono::microseconds(100000));
    EXPECT_EQ(seen_within(1), std::vector<std::string>{});
    waits(ahead, 1, std::chrono::microseconds(100000));
    EXPECT_EQ(seen_within(5), (std::vector<std::string>{"0.bin", "1.bin", "2.bin", "3.bin", "4.bin"}));
  }
  // Without threads, nothing is read ahead whatever the waits.
  read_ahead none(0);
  none.files(paths.size(), path_at);
  waits(none, 256, std::chrono::microseconds(100000));
  EXPECT_EQ(seen_within(1), std::vector<std::string>{});
}

}  // namespace
