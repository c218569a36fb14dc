// The Windows build under Wine: a directory that is a reparse point is not
// entered.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/fixture.h"

// clang-format off
#include <windows.h>
// clang-format on

namespace {

TEST(SetCurrentDirectoryW, does_not_enter_a_directory_link) {
  fixture::temp_dir dir;
  std::filesystem::create_directory(dir / "target");
  const std::u16string link = fixture::windows_form(dir / "link");
  const std::u16string target = fixture::windows_form(dir / "target");
  if (::CreateSymbolicLinkW(reinterpret_cast<LPCWSTR>(link.c_str()), reinterpret_cast<LPCWSTR>(target.c_str()),
                            SYMBOLIC_LINK_FLAG_DIRECTORY) == 0) {
    GTEST_SKIP() << "no directory links here, error " << ::GetLastError();
  }
  EXPECT_NE(platform::SetCurrentDirectoryW((target + u"\\").c_str()), 0);
  EXPECT_EQ(platform::SetCurrentDirectoryW((link + u"\\").c_str()), 0);
  platform::SetCurrentDirectoryW((fixture::windows_form(dir.path()) + u"\\").c_str());
  ::RemoveDirectoryW(reinterpret_cast<LPCWSTR>(link.c_str()));
}

}  // namespace
