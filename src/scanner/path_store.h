#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Every path the walk records, in little memory: a large tree has millions.
// A directory is its parent and its name, a file its directory and its
// name, and the names lie one after another in one text. A whole path is
// made when it is needed (an open, a text, the log) and is the path the
// walk had, unit for unit.
class path_store {
 public:
  static constexpr std::uint32_t NONE = 0xFFFFFFFF;

  // A directory below `parent`, whose path is the parent's, its name and a
  // backslash; or, with NONE, a top directory whose path is `name` as it is.
  std::uint32_t add_directory(std::uint32_t parent, std::u16string_view name);
  // A file of `directory`, whose path is the directory's and its name.
  std::uint32_t add_file(std::uint32_t directory, std::u16string_view name);

  std::size_t files() const { return files_.size(); }
  // A file's directory, and its name in it.
  std::uint32_t directory_of(std::uint32_t file) const { return files_[file].above; }
  std::u16string_view file_name(std::uint32_t file) const { return name(files_[file]); }
  // The whole path of a directory, with its closing backslash, into `path`.
  void directory_path(std::uint32_t directory, std::u16string& path) const;
  // The whole path of a file, into `path`.
  void file_path(std::uint32_t file, std::u16string& path) const;
  std::u16string file_path(std::uint32_t file) const;

 private:
  // Where a name lies in names_, and what it belongs to: a directory's
  // parent, a file's directory.
  struct entry {
    std::uint64_t name_at;
    std::uint32_t name_length;
    std::uint32_t above;
  };
  std::uint32_t add(std::vector<entry>& to, std::uint32_t above, std::u16string_view name);
  void path_of(const entry& last, std::u16string& path) const;
  std::u16string_view name(const entry& e) const { return {names_.data() + e.name_at, e.name_length}; }

  std::vector<entry> directories_;
  std::vector<entry> files_;
  std::u16string names_;
};
