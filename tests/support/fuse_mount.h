// A fixture tree served through the FUSE drive of fuse_drive.cpp, with the
// faults a test asks for, mounted while the object lives.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/fixture.h"

namespace fixture {

class fuse_mount {
 public:
  // Why no FUSE drive can be mounted here, or nothing when one can.
  static std::optional<std::string> unavailable();

  // Serves `tree` with `faults` ("PATH=FAULT", as fuse_drive.cpp reads
  // them); throws when the drive does not come up.
  fuse_mount(const std::filesystem::path& tree, const std::vector<std::string>& faults);
  // Unmounts the drive and stops its server, whatever state they are in.
  ~fuse_mount();
  fuse_mount(const fuse_mount&) = delete;
  fuse_mount& operator=(const fuse_mount&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // Where the server says that a read is held ("hung"), and is told to let
  // it go ("release").
  const std::filesystem::path& control() const { return control_.path(); }

 private:
  temp_dir place_;
  temp_dir control_;
  std::filesystem::path root_;
  int server_ = -1;
};

}  // namespace fixture
