// Console text goes out in few writes: one per 64 KiB, and one during a wait
// on the file system that lasts, with the same text.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "output/print_console.h"
#include "platform/platform.h"
#include "scanner/scan_dir.h"
#include "support/capture.h"
#include "support/fixture.h"
#include "support/test_seam.h"

namespace {

// The writes a piece of the program makes, as a console would receive them.
template <typename Body>
unsigned long console_writes_of(Body body, std::u16string& text) {
  platform::test_seam::capture_console_text(&text);
  const unsigned long before = platform::test_seam::console_writes();
  body();
  // Stopping the capture writes out what waits, as the end of a run does.
  platform::test_seam::capture_console(nullptr);
  return platform::test_seam::console_writes() - before;
}

TEST(console_buffer, a_quick_walk_writes_its_lines_at_once) {
  fixture::temp_dir dir;
  for (const char* sub : {"a/b/c", "a/d", "e"}) std::filesystem::create_directories(dir / sub);
  fixture::write_file(dir / "a" / "file", "x");
  const std::u16string root = fixture::windows_form(dir.path()) + u"\\";
  size_list sizes;
  size_index files_by_size;
  std::u16string text;
  const unsigned long writes = console_writes_of([&] { scan_dir(0, root, sizes, files_by_size); }, text);
  EXPECT_EQ(writes, 1u);
  // Each progress line whole: "phase 1: ", 63 characters and "\r", for the
  // root, a, a\b, a\b\c, a\d and e.
  EXPECT_EQ(text.size(), 6u * 73);
  // The same characters as redirected output gets as bytes.
  const std::string bytes = captured_output([&] { scan_dir(0, root, sizes, files_by_size); });
  EXPECT_EQ(bytes, std::string(text.begin(), text.end()));
  // The walk ends in the tree, which goes with the test.
  std::filesystem::current_path("/");
}

// A run stuck on the file system shows what it wrote before the wait within
// a moment, without the program's thread coming back.
TEST(console_buffer, what_came_before_a_long_wait_is_written_during_it) {
  fixture::temp_dir dir;
  const std::u16string here = fixture::windows_form(dir.path());
  const std::filesystem::path was = std::filesystem::current_path();
  for (const platform::hook_point wait : {platform::hook_point::enter_directory, platform::hook_point::read_open}) {
    std::string bytes;
    std::string seen_during_wait;
    platform::test_seam::capture_console(&bytes);
    const platform::console_drawer drawer;
    print_console(u"before the wait\n");
    const unsigned long writes = platform::test_seam::console_writes();
    platform::test_seam::before_call(wait, 1, [&] {
      for (int waited = 0; waited < 200 && platform::test_seam::console_writes() == writes; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      seen_during_wait = bytes;
    });
    if (wait == platform::hook_point::enter_directory) {
      platform::SetCurrentDirectoryW(here.c_str());
    } else {
      platform::CreateFileW((here + u"\\missing").c_str(), platform::GENERIC_READ, 0, nullptr, platform::OPEN_EXISTING,
                            platform::FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    platform::test_seam::capture_console(nullptr);
    EXPECT_EQ(seen_during_wait, "before the wait\n");
  }
  std::filesystem::current_path(was);
}

TEST(console_buffer, texts_between_waits_go_out_in_64_kib_writes_in_order) {
  std::u16string text;
  const unsigned long writes = console_writes_of(
      [] {
        for (int i = 0; i < 10000; ++i) {
          platform::fwrite("comparing... 100%\r", 18);
          print_console(u"\u00e9\r\n");
        }
      },
      text);
  EXPECT_EQ(writes, 4u);  // 210,000 characters
  std::u16string expected;
  for (int i = 0; i < 10000; ++i) expected += u"comparing... 100%\r\u00e9\r\n";
  EXPECT_EQ(text, expected);
}

// A text larger than the room the buffer takes at once, after others that
// wait: the room grows, and keeps them before it.
TEST(console_buffer, a_text_larger_than_its_room_keeps_what_waits_before_it) {
  const std::string waiting(60000, 'w');
  const std::string bytes = captured_output([&] {
    platform::fwrite(waiting.data(), waiting.size());
    print_console(std::u16string(100000, u'L'));
  });
  EXPECT_EQ(bytes, waiting + std::string(100000, 'L'));
}

// A text written again and again is counted, and must come out as often as
// it was written, in order with what comes between, in writes of about a
// mebibyte where it repeats long enough to fill them, 64 KiB otherwise, as
// any text; bytes "again" that are not the last ones are written as they
// are.
TEST(console_buffer, a_text_written_again_comes_out_as_often_in_order) {
  const std::string progress = "comparing... 100%\r";
  const std::string other = "comparing...  50%\r";
  const struct {
    const char* what;
    int runs;
    int repeats;
  } cases[] = {{"a few", 3, 2}, {"more than a buffer", 2, 10000}, {"many buffers", 1, 200000}};
  for (const auto& c : cases) {
    std::string expected;
    const unsigned long writes_before = platform::test_seam::console_writes();
    const std::string bytes = captured_output([&] {
      for (int run = 0; run < c.runs; ++run) {
        platform::fwrite(progress.data(), progress.size());
        for (int i = 0; i < c.repeats; ++i) platform::fwrite_again(progress.data(), progress.size());
        // Not the last bytes: written as they are, and a new run begins.
        platform::fwrite_again(other.data(), other.size());
        platform::fwrite_again(other.data(), other.size());
        print_console(u"cannot open file D:\\a\n");
      }
    });
    for (int run = 0; run < c.runs; ++run) {
      for (int i = 0; i <= c.repeats; ++i) expected += progress;
      expected += other + other + "cannot open file D:\\a\n";
    }
    EXPECT_EQ(bytes, expected) << c.what;
    const unsigned long writes = platform::test_seam::console_writes() - writes_before;
    EXPECT_GE(writes, expected.size() / (std::size_t{1} << 20)) << c.what;
    EXPECT_LE(writes, expected.size() / (std::size_t{1} << 20) + 3 * c.runs + 1) << c.what;
  }
}

// A number's digits as a text.
std::u16string digits(int number) {
  const std::string narrow = std::to_string(number);
  return std::u16string(narrow.begin(), narrow.end());
}

// Where the console's thread writes what fills up while the program goes
// on, everything comes out whole and in order: megabytes of texts, among
// them texts repeated long enough for the program to write their copies
// itself, texts repeated a little less than that, one and then another,
// while copies of the one may still wait, and rests of a run of texts, one
// of them a run that is gone before its rest can have been written, and
// many rests one after another.
TEST(console_buffer, what_the_consoles_thread_writes_comes_out_whole_and_in_order) {
  const std::string progress = "comparing... 100%\r";
  const std::string half = "comparing...  50%\r";
  std::vector<std::unique_ptr<platform::console_text>> names;
  platform::console_run run;
  for (int i = 0; i < 20; ++i) {
    names.push_back(std::make_unique<platform::console_text>(
        u"cannot open file D:\\" + std::u16string(1, static_cast<char16_t>(u'a' + i)) + u"\u00e9\n"));
    run.add(*names.back());
  }
  std::string expected;
  std::string bytes;
  platform::test_seam::capture_console(&bytes);
  {
    const platform::console_drawer drawer;
    for (int i = 0; i < 200000; ++i) {
      const std::string line = "line " + std::to_string(i) + "\n";
      platform::fwrite(line.data(), line.size());
      expected += line;
      // Two texts one after the other, so that the copies are made anew
      // while those of the first may still wait to be written.
      if (i % 40000 == 1) {
        for (const std::string* repeated : {&progress, &half}) {
          platform::fwrite(repeated->data(), repeated->size());
          platform::fwrite_again(repeated->data(), repeated->size(), 99999);
          for (int n = 0; n < 100000; ++n) expected += *repeated;
        }
      }
      if (i % 30000 == 2) {
        print_console(run, 5);
        for (std::size_t n = 5; n < run.size(); ++n) expected += run.text(n).bytes();
      }
      if (i % 20000 == 3) {
        for (int turn = 0; turn < 3; ++turn) {
          for (const std::string* repeated : {&progress, &half}) {
            platform::fwrite(repeated->data(), repeated->size());
            platform::fwrite_again(repeated->data(), repeated->size(), 1000 + turn);
            for (int n = 0; n < 1001 + turn; ++n) expected += *repeated;
          }
        }
      }
      if (i % 50000 == 4) {
        std::vector<std::unique_ptr<platform::console_text>> long_names;
        platform::console_run passing;
        for (int n = 0; n < 2000; ++n) {
          long_names.push_back(
              std::make_unique<platform::console_text>(u"cannot open file D:\\long\\" + digits(i + n) + u"\n"));
          passing.add(*long_names.back());
        }
        print_console(passing, 1);
        for (std::size_t n = 1; n < passing.size(); ++n) expected += passing.text(n).bytes();
        // Many rests one after another, each after a few bytes of its own.
        for (std::size_t from = 2; from < 200; ++from) {
          const std::string few = "rest " + std::to_string(from) + "\n";
          platform::fwrite(few.data(), few.size());
          print_console(passing, from);
          expected += few;
          for (std::size_t n = from; n < passing.size(); ++n) expected += passing.text(n).bytes();
        }
      }
    }
    // Stopping the capture writes out what waits, the console's thread
    // still there.
    platform::test_seam::capture_console(nullptr);
  }
  EXPECT_EQ(bytes.size(), expected.size());
  EXPECT_TRUE(bytes == expected);
}

}  // namespace
