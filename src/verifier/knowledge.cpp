#include "verifier/knowledge.h"

#include <cstring>
#include <limits>
#include <unordered_map>

#include "verifier/compare_files.h"

namespace {

constexpr std::uint32_t FIRST_SEGMENT = 4096;
constexpr std::size_t RECENT_SLOTS = 8192;

// Paths are compared and hashed as bytes: the character-wise defaults cost
// more than the rest of a comparison decided from knowledge.
bool same_path(const std::u16string& a, const std::u16string& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0;
}

struct path_equal {
  bool operator()(const std::u16string& a, const std::u16string& b) const { return same_path(a, b); }
};

struct path_hash {
  std::size_t operator()(const std::u16string& path) const {
    std::uint64_t hash = 0xCBF29CE484222325ULL ^ path.size();
    std::size_t i = 0;
    for (; i + 4 <= path.size(); i += 4) {
      std::uint64_t word;
      std::memcpy(&word, path.data() + i, sizeof word);
      hash = (hash ^ word) * 0x100000001B3ULL;
      hash ^= hash >> 32;
    }
    for (; i < path.size(); ++i) hash = (hash ^ path[i]) * 0x100000001B3ULL;
    return static_cast<std::size_t>(hash ^ (hash >> 29));
  }
};

struct size_knowledge {
  std::uint64_t size = 0;
  // Counts the sizes taken in hand: slots of earlier ones are stale.
  std::uint64_t size_number = 1;
  std::unordered_map<std::u16string, file_knowledge, path_hash, path_equal> files;
  // Classes of equal segments, as a union-find forest over class ids.
  std::vector<std::uint32_t> parent;
  // Callers ask again and again with the same string objects, the group's
  // entries and the reference: a slot per object's address finds most of
  // them without hashing the path. The path is still compared, so an address
  // taken over by another text finds nothing wrong.
  struct recent {
    std::uint64_t size_number = 0;
    const std::u16string* asked = nullptr;
    const std::u16string* path = nullptr;
    file_knowledge* file = nullptr;
  };
  std::vector<recent> recently = std::vector<recent>(RECENT_SLOTS);
  const std::u16string* expected_ref = nullptr;
  // The expected reference is the very same object in every comparison of a
  // check: found once, by its text.
  file_knowledge* expected_ref_file = nullptr;
  const path_group* expected_group = nullptr;
};

// Asked for in every comparison: a plain object, with no guard to test.
size_knowledge state_of_size;

size_knowledge& known() { return state_of_size; }

std::uint32_t new_class() {
  std::vector<std::uint32_t>& parent = known().parent;
  parent.push_back(static_cast<std::uint32_t>(parent.size()));
  return parent.back();
}

std::uint32_t root_of(std::uint32_t id) {
  std::vector<std::uint32_t>& parent = known().parent;
  while (parent[id] != id) {
    parent[id] = parent[parent[id]];
    id = parent[id];
  }
  return id;
}

std::uint64_t mix(std::uint64_t lane, std::uint64_t word) {
  lane ^= word;
  lane *= 0x9E3779B97F4A7C15ULL;
  return lane ^ (lane >> 31);
}

std::uint64_t word_at(const unsigned char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

}  // namespace

segment_span segment_at(std::uint64_t index, std::uint64_t file_length) {
  const std::uint64_t block = index / SEGMENTS_PER_BLOCK;
  const std::uint64_t k = index % SEGMENTS_PER_BLOCK;
  const std::uint64_t start = k == 0 ? 0 : k == 1 ? FIRST_SEGMENT : (k - 1) * SEGMENT_MAX;
  const std::uint64_t end = k == 0 ? FIRST_SEGMENT : k * SEGMENT_MAX;
  const std::uint64_t offset = block * BUF_SIZE + start;
  if (offset >= file_length) return segment_span{offset, 0};
  const std::uint64_t rest = file_length - offset;
  return segment_span{offset, static_cast<std::uint32_t>(rest < end - start ? rest : end - start)};
}

// Four independent lanes over 8-byte words keep the multiplier busy; every
// byte, and the length, goes into the result.
std::uint64_t digest_of(const unsigned char* bytes, std::uint32_t length) {
  std::uint64_t a = 0x243F6A8885A308D3ULL ^ length, b = 0x13198A2E03707344ULL, c = 0xA4093822299F31D0ULL,
                d = 0x082EFA98EC4E6C89ULL;
  std::uint32_t i = 0;
  for (; i + 32 <= length; i += 32) {
    a = mix(a, word_at(bytes + i));
    b = mix(b, word_at(bytes + i + 8));
    c = mix(c, word_at(bytes + i + 16));
    d = mix(d, word_at(bytes + i + 24));
  }
  for (; i < length; ++i) a = mix(a, bytes[i]);
  return mix(mix(mix(a, b), c), d);
}

bool state_of(platform::HANDLE file, file_state& state) {
  platform::BY_HANDLE_FILE_INFORMATION info;
  if (platform::GetFileInformationByHandle(file, &info) == platform::FALSE) return false;
  state.identity = file_identity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  state.length = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  state.change_time = (std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) | info.ftLastWriteTime.dwLowDateTime;
  return true;
}

file_knowledge& knowledge_of(const std::u16string& path, std::uint64_t size) {
  size_knowledge& state = known();
  if (state.size != size) {
    state.files.clear();
    state.parent.clear();
    state.size = size;
    ++state.size_number;
    state.expected_ref_file = nullptr;
  }
  if (&path == state.expected_ref) {
    if (state.expected_ref_file == nullptr) state.expected_ref_file = &state.files.try_emplace(path).first->second;
    return *state.expected_ref_file;
  }
  size_knowledge::recent& slot =
      state.recently[(reinterpret_cast<std::uintptr_t>(&path) / sizeof(std::u16string)) % RECENT_SLOTS];
  if (slot.size_number == state.size_number && slot.asked == &path && same_path(*slot.path, path)) {
    return *slot.file;
  }
  auto found = state.files.try_emplace(path).first;
  slot = size_knowledge::recent{state.size_number, &path, &found->first, &found->second};
  return found->second;
}

void opened_as(file_knowledge& file, const file_state& now) {
  const bool same = file.opened && file.state.identity == now.identity && file.state.length == now.length &&
                    file.state.change_time == now.change_time;
  if (!same) file.segments.clear();
  file.opened = true;
  file.held_under_other_name = false;
  file.open_failed = false;
  file.state = now;
}

void learn_segment(file_knowledge& file, std::uint64_t index, std::uint64_t digest) {
  if (file.segments.size() == index) file.segments.push_back(known_segment{digest, new_class()});
}

void learn_segment(file_knowledge& file, std::uint64_t index, const unsigned char* bytes, std::uint32_t length) {
  if (file.segments.size() == index) learn_segment(file, index, digest_of(bytes, length));
}

void learn_equal(file_knowledge& a, file_knowledge& b, std::uint64_t index) {
  const std::uint32_t x = root_of(a.segments[index].class_id);
  const std::uint32_t y = root_of(b.segments[index].class_id);
  if (x != y) known().parent[x] = y;
}

bool known_equal(const file_knowledge& a, const file_knowledge& b, std::uint64_t index) {
  return index < a.segments.size() && index < b.segments.size() &&
         root_of(a.segments[index].class_id) == root_of(b.segments[index].class_id);
}

bool known_different(const file_knowledge& a, const file_knowledge& b, std::uint64_t index) {
  return index < a.segments.size() && index < b.segments.size() && a.segments[index].digest != b.segments[index].digest;
}

known_outcome decide(const file_knowledge& a, const file_knowledge& b) {
  if (!a.opened || !b.opened) return known_outcome{};
  const std::uint64_t la = a.state.length;
  const std::uint64_t lb = b.state.length;
  // Blocks before this one have equal lengths in both files.
  const std::uint64_t unequal_block =
      la == lb ? std::numeric_limits<std::uint64_t>::max() : (la < lb ? la : lb) / BUF_SIZE;
  for (std::uint64_t index = 0;; ++index) {
    const std::uint64_t block = index / SEGMENTS_PER_BLOCK;
    if (block >= unequal_block) return known_outcome{true, unequal_block, true};
    if (segment_at(index, la).length == 0) return known_outcome{false, 0, false, true};
    if (known_equal(a, b, index)) continue;
    if (known_different(a, b, index)) return known_outcome{true, block, false};
    return known_outcome{};
  }
}

void expect_comparisons(const std::u16string* ref, const path_group* group) {
  known().expected_ref = ref;
  known().expected_ref_file = nullptr;
  known().expected_group = group;
}

std::vector<expected_path> undecided_with(const std::u16string& ref, const std::u16string& besides, std::size_t limit) {
  std::vector<expected_path> found;
  size_knowledge& state = known();
  if (state.expected_group == nullptr || !same_path(*state.expected_ref, ref)) return found;
  const auto ref_found = state.files.find(ref);
  if (ref_found == state.files.end()) return found;
  const file_knowledge& k1 = ref_found->second;
  for (const std::u16string& path : *state.expected_group) {
    if (found.size() == limit) break;
    if (same_path(path, besides)) continue;
    file_knowledge& k = state.files.try_emplace(path).first->second;
    if (k.held_under_other_name || k.open_failed) continue;
    const known_outcome known = decide(k1, k);
    if (!known.decided && !known.all_equal) found.push_back(expected_path{&path, &k});
  }
  return found;
}
