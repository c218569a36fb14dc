#include "verifier/knowledge.h"

#include <cstring>
#include <deque>
#include <limits>
#include <unordered_map>

#include "verifier/compare_files.h"

namespace {

constexpr std::uint32_t FIRST_SEGMENT = 4096;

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

// An entry of the expected group: the string object, and its text where it
// was when mapped, which a list entry never moves.
struct group_entry {
  const std::u16string* node;
  const char16_t* data;
  std::size_t length;
  file_knowledge* file;
  bool is(const std::u16string& path) const { return node == &path && data == path.data() && length == path.size(); }
};

struct size_knowledge {
  std::uint64_t size = 0;
  // Counts the sizes taken in hand: entries mapped for an earlier one are
  // stale.
  std::uint64_t size_number = 1;
  // Of paths asked for outside the checks of a group, by their texts.
  std::unordered_map<std::u16string, file_knowledge, path_hash, path_equal> files;
  // Of the entries and references of the expected groups: their texts are
  // the group's, not copied.
  std::deque<file_knowledge> kept;
  // Classes of equal segments, as a union-find forest over class ids.
  std::vector<std::uint32_t> parent;
  const std::u16string* expected_ref = nullptr;
  // The expected reference is the very same object in every comparison of a
  // check: found once, as the entry it was in the group.
  file_knowledge* expected_ref_file = nullptr;
  const path_group* expected_group = nullptr;
  // The expected group's entries, in its order, with their knowledge. A check
  // asks for them in that order, so the next one is found without hashing its
  // path. From one check of a size to the next the group is the same list,
  // less the entries taken out: they are kept, not looked up again.
  std::vector<group_entry> entries;
  const path_group* mapped_group = nullptr;
  std::uint64_t mapped_size_number = 0;
  // Entries before this one are out of the group; so are those whose node
  // is nullptr.
  std::size_t first_entry = 0;
  std::size_t next_entry = 0;
};

// Asked for in every comparison: a plain object, with no guard to test.
// Never destroyed: at the end of the run the process gives its memory back
// at once, where freeing it piece by piece would cost time.
union lasting_knowledge {
  size_knowledge value;
  lasting_knowledge() : value() {}
  ~lasting_knowledge() {}
};
lasting_knowledge state_of_size;

size_knowledge& known() { return state_of_size.value; }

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

// What was learned of a path outside the checks, if anything.
file_knowledge* known_by_text(const std::u16string& path) {
  size_knowledge& state = known();
  if (state.files.empty()) return nullptr;
  const auto found = state.files.find(path);
  return found == state.files.end() ? nullptr : &found->second;
}

file_knowledge* new_knowledge(const std::u16string& path) {
  if (file_knowledge* file = known_by_text(path)) return file;
  return &known().kept.emplace_back();
}

void map_entries() {
  size_knowledge& state = known();
  state.entries.clear();
  state.first_entry = 0;
  for (const std::u16string& path : *state.expected_group) {
    state.entries.push_back(group_entry{&path, path.data(), path.size(), new_knowledge(path)});
  }
}

// A check of the mapped group: its entries are those mapped, less the ones
// taken out, which the lookups find out as they pass them.
void refresh_entries() {
  size_knowledge& state = known();
  if (state.mapped_group != state.expected_group || state.mapped_size_number != state.size_number) {
    map_entries();
    state.mapped_group = state.expected_group;
    state.mapped_size_number = state.size_number;
  } else if (state.first_entry > state.entries.size() / 2) {
    state.entries.erase(state.entries.begin(), state.entries.begin() + static_cast<std::ptrdiff_t>(state.first_entry));
    std::erase_if(state.entries, [](const group_entry& entry) { return entry.node == nullptr; });
    state.first_entry = 0;
  }
  state.next_entry = state.first_entry;
}

std::size_t find_entry(const std::u16string& path, std::size_t from, std::size_t to) {
  const std::vector<group_entry>& entries = known().entries;
  while (from < to && !entries[from].is(path)) ++from;
  return from;
}

// The reference is the group's first path, copied: the entry of that very
// string, found before it leaves the group, and out of the group from now on.
file_knowledge* reference_entry(const std::u16string& first, const std::u16string& ref) {
  size_knowledge& state = known();
  std::vector<group_entry>& entries = state.entries;
  const std::size_t at = find_entry(first, state.first_entry, entries.size());
  if (at == entries.size()) return new_knowledge(ref);
  entries[at].node = nullptr;
  while (state.first_entry < entries.size() && entries[state.first_entry].node == nullptr) ++state.first_entry;
  state.next_entry = state.first_entry;
  return entries[at].file;
}

// Taking another size in hand forgets everything learned for the one before.
void take_size(std::uint64_t size) {
  size_knowledge& state = known();
  if (state.size == size) return;
  end_comparisons();
  state.files.clear();
  state.kept.clear();
  state.parent.clear();
  state.size = size;
  ++state.size_number;
}

// The knowledge of the entry after the last one asked for, when it is the
// path's; nullptr when it is not.
file_knowledge* following_entry(const std::u16string& path) {
  size_knowledge& state = known();
  const std::size_t at = state.next_entry;
  if (at >= state.entries.size() || !state.entries[at].is(path)) return nullptr;
  state.next_entry = at + 1;
  return state.entries[at].file;
}

// The knowledge of an entry of the expected group, or nullptr for a path that
// is not one. A check asks for the group's entries in its order, from its
// beginning again after it took one out: so the entry asked for is mostly
// the one after the last, or the first, and the entries passed over on the
// way to it have been taken out of the group.
file_knowledge* entry_knowledge(const std::u16string& path) {
  size_knowledge& state = known();
  std::vector<group_entry>& entries = state.entries;
  std::size_t& first = state.first_entry;
  while (first < entries.size() && entries[first].node == nullptr) ++first;
  std::size_t at = state.next_entry;
  if (at < entries.size() && entries[at].is(path)) {
  } else if (first < entries.size() && entries[first].is(path)) {
    at = first;
  } else if ((at = find_entry(path, state.next_entry, entries.size())) == entries.size()) {
    at = find_entry(path, first, state.next_entry);
    if (at == state.next_entry) return nullptr;
  }
  const std::size_t passed = at >= state.next_entry ? state.next_entry : first;
  if (passed == first) {
    first = at;
  } else {
    for (std::size_t gone = passed; gone < at; ++gone) entries[gone].node = nullptr;
  }
  state.next_entry = at + 1;
  return entries[at].file;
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

namespace {

// Kept out of its caller, whose few steps would otherwise pay for this one's
// frame every time.
[[gnu::noinline]] file_knowledge& knowledge_found(const std::u16string& path, std::uint64_t size) {
  take_size(size);
  size_knowledge& state = known();
  if (&path == state.expected_ref) return *state.expected_ref_file;
  if (state.expected_group != nullptr) {
    if (file_knowledge* file = entry_knowledge(path)) return *file;
  }
  return state.files.try_emplace(path).first->second;
}

}  // namespace

// Asked for in every comparison of a check: its reference, and mostly the
// entry after the last one asked for.
pair_knowledge knowledge_of(const std::u16string& path1, const std::u16string& path2, std::uint64_t size) {
  size_knowledge& state = known();
  // A reference is only ever expected with its group.
  if (state.size == size && &path1 == state.expected_ref) {
    if (file_knowledge* second = following_entry(path2)) return pair_knowledge{*state.expected_ref_file, *second};
  }
  file_knowledge& first = knowledge_of(path1, size);
  return pair_knowledge{first, knowledge_of(path2, size)};
}

file_knowledge& knowledge_of(const std::u16string& path, std::uint64_t size) {
  size_knowledge& state = known();
  if (state.size == size && state.expected_group != nullptr) {
    if (&path == state.expected_ref) return *state.expected_ref_file;
    if (file_knowledge* file = following_entry(path)) return *file;
  }
  return knowledge_found(path, size);
}

void opened_as(file_knowledge& file, const file_state& now) {
  const bool same = file.opened && file.state.identity == now.identity && file.state.length == now.length &&
                    file.state.change_time == now.change_time;
  if (!same) {
    file.segments.clear();
    file.first_known = false;
  }
  file.opened = true;
  file.held_under_other_name = false;
  file.open_failed = false;
  file.state = now;
}

namespace {

void add_segment(file_knowledge& file, known_segment segment) {
  if (file.segments.empty()) {
    file.first_known = true;
    file.first_digest = segment.digest;
  }
  file.segments.push_back(segment);
}

}  // namespace

void learn_segment(file_knowledge& file, std::uint64_t index, std::uint32_t digest) {
  if (file.segments.size() == index) add_segment(file, known_segment{digest, new_class()});
}

void learn_segment(file_knowledge& file, std::uint64_t index, const unsigned char* bytes, std::uint32_t length) {
  if (file.segments.size() == index) {
    const std::uint64_t digest = digest_of(bytes, length);
    learn_segment(file, index, static_cast<std::uint32_t>(digest ^ (digest >> 32)));
  }
}

void done_reading(file_knowledge& file) { file.segments.shrink_to_fit(); }

void learn_equal(const file_knowledge& a, const file_knowledge& b, std::uint64_t index) {
  const std::uint32_t x = root_of(a.segments[index].class_id);
  const std::uint32_t y = root_of(b.segments[index].class_id);
  if (x != y) known().parent[x] = y;
}

void learn_same_segment(file_knowledge& file, const file_knowledge& ref, std::uint64_t index) {
  if (file.segments.size() == index) {
    add_segment(file, ref.segments[index]);
  } else {
    learn_equal(ref, file, index);
  }
}

bool known_equal(const file_knowledge& a, const file_knowledge& b, std::uint64_t index) {
  return index < a.segments.size() && index < b.segments.size() &&
         root_of(a.segments[index].class_id) == root_of(b.segments[index].class_id);
}

bool known_different(const file_knowledge& a, const file_knowledge& b, std::uint64_t index) {
  return index < a.segments.size() && index < b.segments.size() && a.segments[index].digest != b.segments[index].digest;
}

namespace {

[[gnu::noinline]] known_outcome decide_by_segments(const file_knowledge& a, const file_knowledge& b) {
  const std::uint64_t la = a.state.length;
  const std::uint64_t lb = b.state.length;
  // Blocks before this one have equal lengths in both files.
  const std::uint64_t unequal_block =
      la == lb ? std::numeric_limits<std::uint64_t>::max() : (la < lb ? la : lb) / BUF_SIZE;
  for (std::uint64_t index = 0;; ++index) {
    const std::uint64_t block = index / SEGMENTS_PER_BLOCK;
    if (block >= unequal_block) return known_outcome{true, unequal_block, true};
    if (segment_at(index, la).length == 0) return known_outcome{false, 0, false, true};
    if (index >= a.segments.size() || index >= b.segments.size()) return known_outcome{};
    const known_segment& x = a.segments[index];
    const known_segment& y = b.segments[index];
    if (x.digest != y.digest) return known_outcome{true, block, false};
    if (root_of(x.class_id) != root_of(y.class_id)) return known_outcome{};
  }
}

}  // namespace

known_outcome decide(const file_knowledge& a, const file_knowledge& b) {
  if (!a.opened || !b.opened) return known_outcome{};
  if (first_segments_differ(a, b)) return known_outcome{true, 0, false};
  return decide_by_segments(a, b);
}

std::uint64_t known_equal_blocks(const file_knowledge& a, const file_knowledge& b) {
  if (!a.opened || !b.opened || a.state.length != b.state.length) return 0;
  for (std::uint64_t block = 0;; ++block) {
    if ((block + 1) * BUF_SIZE >= a.state.length) return block;
    for (std::uint64_t index = block * SEGMENTS_PER_BLOCK; index < (block + 1) * SEGMENTS_PER_BLOCK; ++index) {
      if (!known_equal(a, b, index)) return block;
    }
  }
}

void expect_comparisons(const std::u16string& ref, const path_group& group, std::uint64_t size) {
  take_size(size);
  size_knowledge& state = known();
  state.expected_ref = &ref;
  state.expected_group = &group;
  refresh_entries();
  state.expected_ref_file = reference_entry(group.front(), ref);
}

void end_comparisons() {
  size_knowledge& state = known();
  state.expected_ref = nullptr;
  state.expected_ref_file = nullptr;
  state.expected_group = nullptr;
}

std::vector<expected_path> undecided_with(const std::u16string& ref, const std::u16string& besides, std::size_t limit) {
  std::vector<expected_path> found;
  found.reserve(limit);
  size_knowledge& state = known();
  if (state.expected_group == nullptr || !same_path(*state.expected_ref, ref)) return found;
  const file_knowledge& k1 = *state.expected_ref_file;
  std::size_t at = state.first_entry;
  for (const std::u16string& path : *state.expected_group) {
    if (found.size() == limit) break;
    while (at < state.entries.size() && !state.entries[at].is(path)) ++at;
    if (at == state.entries.size()) break;
    file_knowledge& k = *state.entries[at].file;
    if (same_path(path, besides) || k.held_under_other_name || k.open_failed) continue;
    const known_outcome known = decide(k1, k);
    if (!known.decided && !known.all_equal) found.push_back(expected_path{&path, &k});
  }
  return found;
}
