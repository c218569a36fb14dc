#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "scanner/path_store.h"

// The size index that the walk fills and the duplicate pass consumes.

// How many files were recorded: all the program asks of the sizes.
struct size_list {
  std::uint64_t recorded = 0;
  bool empty() const { return recorded == 0; }
};

// A recorded file and its size, twelve bytes.
struct size_record {
  std::uint32_t size_low;
  std::uint32_t size_high;
  std::uint32_t file;

  std::uint64_t size() const { return (std::uint64_t{size_high} << 32) | size_low; }
};

// The files of one size, in the order they are compared.
struct size_group {
  std::uint64_t size;
  std::span<const size_record> files;
};

// Every recorded file's path, and its size. The walk records as it finds;
// once it is done, arrange() puts the files in the order of the duplicate
// pass: the sizes from the largest down, each size's files the one found
// last first, and only the sizes of two files or more.
class size_index {
 public:
  // The walk has entered `path`, which ends with a backslash: the directory
  // its files are recorded in. A path below the one entered before it (or
  // below any it came through) is recorded below it.
  std::uint32_t directory_entered(const std::u16string& path);
  void record(std::uint64_t size, std::uint32_t directory, std::u16string_view name);

  void arrange();
  // The records: in the order the walk found them, and after arrange() in
  // the order of the pass.
  const std::vector<size_record>& records() const { return records_; }
  // The group that begins at `at` in arranged().
  size_group group_at(std::size_t at) const;

  const path_store& paths() const { return paths_; }

 private:
  path_store paths_;
  std::vector<size_record> records_;
  // The directories the walk stands in, top first: each one's id and the
  // length of its path, a beginning of walked_.
  struct level {
    std::uint32_t directory;
    std::size_t length;
  };
  std::vector<level> levels_;
  std::u16string walked_;
};
