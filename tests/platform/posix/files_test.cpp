/*
 * Checks the POSIX build's Windows-style file calls: an open without sharing keeps every other
 * open of the same file out, even one through a hard link, so the exclusion follows the file and
 * not its name. Opens refuse links, devices, FIFOs and directories, and a write through a link
 * leaves the target untouched. GetLastError reports the Windows code for each failure,
 * WideCharToMultiByte writes UTF-8 including its terminator, and write_log reports a log it cannot
 * create.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "output/write_log.h"
#include "platform/platform.h"
#include "support/capture.h"
#include "support/fixture.h"

namespace {

// Share mode 0 asks for the file alone, and OPEN_EXISTING never creates it.
platform::HANDLE open_read(const std::u16string& path) {
  return platform::CreateFileW(path.c_str(), platform::GENERIC_READ, 0, nullptr, platform::OPEN_EXISTING,
                               platform::FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(CreateFileW, without_sharing_keeps_every_other_open_of_the_file_out) {
  fixture::temp_dir dir;
  fixture::write_file(dir / "a", "data");
  // The same file under a second name.
  std::filesystem::create_hard_link(dir / "a", dir / "hard");
  const std::u16string a = fixture::windows_form(dir / "a");
  const std::u16string hard = fixture::windows_form(dir / "hard");

  const platform::HANDLE first = open_read(a);
  ASSERT_NE(first, platform::INVALID_HANDLE_VALUE);
  EXPECT_EQ(open_read(a), platform::INVALID_HANDLE_VALUE);
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_SHARING_VIOLATION);
  EXPECT_EQ(open_read(hard), platform::INVALID_HANDLE_VALUE);
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_SHARING_VIOLATION);
  platform::CloseHandle(first);

  // Once the first handle is closed, the file can be opened again, by either name.
  const platform::HANDLE again = open_read(hard);
  EXPECT_NE(again, platform::INVALID_HANDLE_VALUE);
  platform::CloseHandle(again);
}

TEST(CreateFileW, opens_only_regular_files_and_never_through_a_link) {
  fixture::temp_dir dir;
  fixture::write_file(dir / "file", "data");
  std::filesystem::create_symlink(dir / "file", dir / "link");
  // A link to a device is refused even though the device itself could be read.
  std::filesystem::create_symlink("/dev/zero", dir / "zero");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
  std::filesystem::create_directory(dir / "sub");
  for (const char* name : {"link", "zero", "fifo", "sub", "missing"}) {
    EXPECT_EQ(open_read(fixture::windows_form(dir / name)), platform::INVALID_HANDLE_VALUE) << name;
  }
  // Only the last failure, that of "missing", is checked here.
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_FILE_NOT_FOUND);

  const std::u16string log = fixture::windows_form(dir / "link");
  // OPEN_ALWAYS for writing would create or open the target through the link; it is refused, and
  // the target keeps its "data".
  EXPECT_EQ(platform::CreateFileW(log.c_str(), platform::GENERIC_WRITE, 0, nullptr, platform::OPEN_ALWAYS,
                                  platform::FILE_ATTRIBUTE_NORMAL, nullptr),
            platform::INVALID_HANDLE_VALUE);
  EXPECT_EQ(fixture::read_file(dir / "file"), "data");
}

// Every failure is told by the code Windows gives it: a missing file (2) from
// a missing directory above it (3), held files, bad arguments.
TEST(GetLastError, tells_the_failures_apart_as_windows_does) {
  fixture::temp_dir dir;
  fixture::write_file(dir / "held", "data");
  const std::u16string held = fixture::windows_form(dir / "held");
  const platform::HANDLE h = open_read(held);
  ASSERT_NE(h, platform::INVALID_HANDLE_VALUE);
  const struct {
    const char* what;
    // std::function lets lambdas with different captures share one array.
    std::function<bool()> fails;
    platform::DWORD code;
  } cases[] = {
      {"open of a missing file",
       [&] { return open_read(fixture::windows_form(dir / "none")) == platform::INVALID_HANDLE_VALUE; },
       platform::ERROR_FILE_NOT_FOUND},
      {"open below a missing directory",
       [&] { return open_read(fixture::windows_form(dir / "none" / "f")) == platform::INVALID_HANDLE_VALUE; },
       platform::ERROR_PATH_NOT_FOUND},
      {"removal of a missing file", [&] { return platform::remove((dir / "none").c_str()) != 0; },
       platform::ERROR_FILE_NOT_FOUND},
      {"removal below a missing directory", [&] { return platform::remove((dir / "none" / "f").c_str()) != 0; },
       platform::ERROR_PATH_NOT_FOUND},
      {"second open of a held file", [&] { return open_read(held) == platform::INVALID_HANDLE_VALUE; },
       platform::ERROR_SHARING_VIOLATION},
      {"removal of a held file", [&] { return platform::remove((dir / "held").c_str()) != 0; },
       platform::ERROR_SHARING_VIOLATION},
      {"conversion to another code page",
       [] { return platform::WideCharToMultiByte(0, 0, u"a", -1, nullptr, 0, nullptr, nullptr) == 0; }, 87},
  };
  // Each error code is read right after its own failing call, because the next call sets it anew;
  // the handle h stays open across all cases so that the two sharing cases fail.
  for (const auto& c : cases) {
    EXPECT_TRUE(c.fails()) << c.what;
    EXPECT_EQ(platform::GetLastError(), c.code) << c.what;
  }
  platform::CloseHandle(h);
}

TEST(WideCharToMultiByte, writes_utf8_with_its_zero_byte_and_replaces_lone_surrogates) {
  const struct {
    std::u16string text;
    std::string bytes;
  } cases[] = {
      {u"", std::string(1, '\0')},
      {u"\u00e9", std::string("\xC3\xA9\0", 3)},
      {u"\U0001F600", std::string("\xF0\x9F\x98\x80\0", 5)},
      {u"a\xD800z", std::string("a\xEF\xBF\xBDz\0", 6)},
      {u"\xDCFF", std::string("\xEF\xBF\xBD\0", 4)},
  };
  for (const auto& c : cases) {
    char out[16];
    // A length of -1 takes the text up to its terminator and converts the terminator too, so an
    // empty text gives one zero byte; a lone surrogate, high or low, becomes EF BF BD.
    const int n = platform::WideCharToMultiByte(platform::CP_UTF8, 0, c.text.c_str(), -1, out, 16, nullptr, nullptr);
    EXPECT_EQ(std::string(out, static_cast<std::size_t>(n)), c.bytes);
  }
  char small[3];
  // Two é need 4 bytes plus the zero byte, 5 in all, more than 3, so the call returns 0.
  EXPECT_EQ(platform::WideCharToMultiByte(platform::CP_UTF8, 0, u"\u00e9\u00e9", -1, small, 3, nullptr, nullptr), 0);
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_INSUFFICIENT_BUFFER);
}

TEST(write_log, refuses_a_log_that_is_not_a_regular_file) {
  // Skipped where /dev/full is missing or not writable.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  const std::string out = captured_output([] { write_log(u"\\dev\\full", u"x\n"); });
  // The log text goes to the output as it is, followed by the message with code 5, the Windows
  // code for denied access, ended by CRLF.
  EXPECT_EQ(out, "x\nunable to create file [\\dev\\full], GetLastError: 00000005\r\n");
}

}  // namespace
