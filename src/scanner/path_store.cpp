#include "scanner/path_store.h"

#include <algorithm>
#include <new>

std::uint32_t path_store::add(std::vector<entry>& to, std::uint32_t above, std::u16string_view name) {
  // Ids are 32 bits: a run that finds more than four thousand million
  // paths has run out of what it can hold.
  if (to.size() >= NONE) throw std::bad_alloc();
  const std::uint64_t at = names_.size();
  names_.append(name);
  to.push_back(entry{at, static_cast<std::uint32_t>(name.size()), above});
  return static_cast<std::uint32_t>(to.size() - 1);
}

std::uint32_t path_store::add_directory(std::uint32_t parent, std::u16string_view name) {
  return add(directories_, parent, name);
}

std::uint32_t path_store::add_file(std::uint32_t directory, std::u16string_view name) {
  return add(files_, directory, name);
}

// The names from the last one up to the top directory, then put in order.
void path_store::path_of(const entry& last, std::u16string& path) const {
  std::size_t length = last.name_length;
  for (std::uint32_t d = last.above; d != NONE; d = directories_[d].above) {
    length += directories_[d].name_length + (directories_[d].above != NONE ? 1 : 0);
  }
  path.resize(length);
  std::size_t end = length;
  const auto put = [&](std::u16string_view part) {
    end -= part.size();
    std::copy(part.begin(), part.end(), path.begin() + static_cast<std::ptrdiff_t>(end));
  };
  put(name(last));
  for (std::uint32_t d = last.above; d != NONE; d = directories_[d].above) {
    if (directories_[d].above != NONE) put(u"\\");
    put(name(directories_[d]));
  }
}

void path_store::file_path(std::uint32_t file, std::u16string& path) const { path_of(files_[file], path); }

void path_store::directory_path(std::uint32_t directory, std::u16string& path) const {
  path_of(directories_[directory], path);
  // A top directory's name is its whole path, backslash and all.
  if (directories_[directory].above != NONE) path.push_back(u'\\');
}

std::u16string path_store::file_path(std::uint32_t file) const {
  std::u16string path;
  file_path(file, path);
  return path;
}
