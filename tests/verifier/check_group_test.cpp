#include "verifier/check_group.h"

#include <gtest/gtest.h>

#include "support/capture.h"
#include "support/fixture.h"
#include "support/group.h"

namespace {

std::string utf8(const std::u16string& ascii) { return std::string(ascii.begin(), ascii.end()); }

class check_group_test : public testing::Test {
 protected:
  std::u16string file(const std::string& name, unsigned seed) {
    fixture::write_file(dir_ / name, fixture::pattern(4096, seed));
    return fixture::windows_form(dir_ / name);
  }
  std::u16string log_path() const { return fixture::windows_form(dir_ / "kelvane.log"); }
  std::string log() const { return fixture::read_file(dir_ / "kelvane.log"); }

  bool check(size_context& group, std::string& out) {
    bool result = false;
    out = captured_output([&] { result = check_group(log_path(), group, 4096, u"4,096"); });
    return result;
  }

  // The paths still in the group, in its order.
  static path_list left_in(size_context& group) {
    path_list left;
    for (std::uint32_t at = group.first(); at != size_context::END; at = group.after(at))
      left.push_back(group[at].path());
    return left;
  }

  fixture::temp_dir dir_;
};

TEST_F(check_group_test, logs_the_reference_and_its_copies_in_group_order) {
  const std::u16string x = file("x.bin", 1), y = file("y.bin", 2), z = file("z.bin", 1), w = file("w.bin", 1);
  const paths_in_group paths({x, y, z, w});
  size_context group(4096, paths.store, paths.files);
  std::string out;
  EXPECT_TRUE(check(group, out));
  EXPECT_EQ(count_of(out, "comparing..."), 5);
  EXPECT_EQ(left_in(group), path_list{y});
  const std::string record = "\r\n-- size=4,096\r\n" + utf8(x) + "\r\n" + utf8(z) + "\r\n" + utf8(w) + "\r\n";
  EXPECT_EQ(log(), record);

  EXPECT_FALSE(check(group, out));
  EXPECT_EQ(out, "");
  EXPECT_EQ(left_in(group), path_list{y});
}

TEST_F(check_group_test, a_reference_without_copies_leaves_the_others_in_order) {
  const std::u16string a = file("a", 1), b = file("b", 2), c = file("c", 2);
  const paths_in_group paths({a, b, c});
  size_context group(4096, paths.store, paths.files);
  std::string out;
  EXPECT_FALSE(check(group, out));
  EXPECT_EQ(count_of(out, "comparing..."), 2);
  EXPECT_EQ(left_in(group), (path_list{b, c}));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "kelvane.log"));

  EXPECT_TRUE(check(group, out));
  EXPECT_EQ(group.count(), 0u);
  EXPECT_EQ(log(), "\r\n-- size=4,096\r\n" + utf8(b) + "\r\n" + utf8(c) + "\r\n");
}

TEST_F(check_group_test, groups_of_fewer_than_two_paths_are_left_alone) {
  for (const path_list& listed : {path_list{}, path_list{file("only", 1)}}) {
    const paths_in_group paths(listed);
    size_context group(4096, paths.store, paths.files);
    std::string out;
    EXPECT_FALSE(check(group, out));
    EXPECT_EQ(out, "");
    EXPECT_EQ(left_in(group), listed);
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "kelvane.log"));
}

TEST_F(check_group_test, an_unopenable_reference_is_named_for_every_other_path) {
  const std::u16string gone = fixture::windows_form(dir_ / "gone");
  const std::u16string a = file("a", 1), b = file("b", 1);
  const paths_in_group paths({gone, a, b});
  size_context group(4096, paths.store, paths.files);
  std::string out;
  EXPECT_FALSE(check(group, out));
  EXPECT_EQ(out, "cannot open file " + utf8(gone) + "\ncannot open file " + utf8(gone) + "\n");
  EXPECT_EQ(left_in(group), (path_list{a, b}));
}

}  // namespace

// Other names of the reference's file are named in every pass over the
// group, also after a copy is taken out, and stay in it; the copies after
// them are found one pass each.
TEST_F(check_group_test, other_names_of_the_reference_are_named_again_after_each_copy) {
  const std::u16string ref = file("ref", 1);
  path_list listed{ref};
  for (const char* name : {"n1", "n2", "n3"}) {
    std::filesystem::create_hard_link(dir_ / "ref", dir_ / name);
    listed.push_back(fixture::windows_form(dir_ / name));
  }
  const std::u16string other = file("other", 2), copy1 = file("copy1", 1), copy2 = file("copy2", 1);
  listed.insert(listed.end(), {other, copy1, copy2});
  const paths_in_group paths(listed);
  size_context group(4096, paths.store, paths.files);
  std::string out;
  EXPECT_TRUE(check(group, out));
  std::string names;
  for (std::size_t at = 1; at <= 3; ++at) names += "cannot open file " + utf8(listed[at]) + "\n";
  // Three passes: up to copy1, up to copy2, and to the end; each copy's
  // line is echoed as it is logged.
  const std::string progress = "comparing... 100%\r";
  const std::string first = "\r\n-- size=4,096\r\n" + utf8(ref) + "\r\n" + utf8(copy1) + "\r\n";
  const std::string second = utf8(copy2) + "\r\n";
  EXPECT_EQ(out, names + progress + progress + first + names + progress + progress + second + names + progress);
  EXPECT_EQ(log(), first + second);
  EXPECT_EQ(left_in(group), (path_list{listed[1], listed[2], listed[3], other}));
}

// Files of a block and a little more: their first segment is not their
// first block.
constexpr std::size_t LARGE = BUF_SIZE + 100;

// What the first reads after the walk learn of files of LARGE bytes, given
// by id: the first segment of each file that is there, and who the file is
// where it has other names.
first_segments first_reads_of(const std::vector<std::filesystem::path>& files) {
  first_segments first(files.size());
  std::vector<linked_file> linked;
  for (std::uint32_t id = 0; id < files.size(); ++id) {
    if (!std::filesystem::exists(files[id])) continue;
    // A file of other names, with who it is, as an open shared with all
    // finds it.
    if (std::filesystem::hard_link_count(files[id]) != 1) {
      const platform::HANDLE h = platform::CreateFileW(
          fixture::windows_form(files[id]).c_str(), 0, platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE, nullptr,
          platform::OPEN_EXISTING, platform::FILE_ATTRIBUTE_NORMAL, nullptr);
      file_state state;
      EXPECT_TRUE(h != platform::INVALID_HANDLE_VALUE && state_of(h, state));
      if (h != platform::INVALID_HANDLE_VALUE) platform::CloseHandle(h);
      linked.push_back(linked_file{id, state});
    }
    const std::string bytes = fixture::read_file(files[id]).substr(0, segment_at(0, LARGE).length);
    first.learn(id, first_segment_digest(reinterpret_cast<const unsigned char*>(bytes.data()),
                                         static_cast<std::uint32_t>(bytes.size())));
  }
  first.learn_linked(std::move(linked));
  return first;
}

// A group checked until fewer than two are left, as the duplicate pass
// checks it: what it writes.
std::string checked_until_alone(size_context& group, const std::filesystem::path& log, std::u16string size_text) {
  return captured_output([&] {
    while (group.count() > 1) {
      while (check_group(fixture::windows_form(log), group, group.size(), size_text)) {
      }
    }
  });
}

// A group of LARGE-byte files checked whole, indexed from `indexed_from`
// records: what it writes, and its log `log_name` in `dir`.
std::pair<std::string, std::string> checked_whole(const std::filesystem::path& dir, const paths_in_group& paths,
                                                  std::size_t indexed_from, const std::string& log_name,
                                                  const first_segments* first = nullptr) {
  size_context group(LARGE, paths.store, paths.files, indexed_from, first);
  const std::string out = checked_until_alone(group, dir / log_name, u"1,048,676");
  return {out, fixture::read_file(dir / log_name)};
}

// A large group whose comparisons are taken in runs, or that starts from
// what the first reads after the walk learnt, writes what one taken
// comparison by comparison writes, byte for byte: different files, copies,
// files alike in their first block only, other names of one file, and a
// file gone since the walk, mixed.
TEST(check_group, a_group_taken_in_runs_writes_what_one_taken_pair_by_pair_writes) {
  fixture::temp_dir dir;
  constexpr std::size_t SIZE = LARGE;
  const auto content = [](unsigned seed, char tail) {
    std::string bytes = fixture::pattern(SIZE, seed);
    bytes.back() = tail;
    return bytes;
  };
  // Each file's content by seed and last byte; a seed of 0 is a hard link
  // to the file before, and "gone" is removed after the walk.
  const struct {
    const char* name;
    unsigned seed;
    char tail;
  } files[] = {
      {"d1", 1, 'a'},  {"p1", 20, 'a'},  {"d2", 2, 'a'},   {"l2", 0, 0},     {"f1", 1, 'b'}, {"d3", 3, 'a'},
      {"p2", 21, 'a'}, {"gone", 4, 'a'}, {"p1b", 20, 'a'}, {"f2", 1, 'c'},   {"d5", 5, 'a'}, {"t1", 30, 'a'},
      {"d6", 6, 'a'},  {"l2b", 0, 0},    {"t2", 30, 'a'},  {"p2b", 21, 'a'}, {"d7", 7, 'a'}, {"f3", 1, 'd'},
      {"t3", 30, 'a'}, {"d8", 8, 'a'},   {"d9", 9, 'a'},   {"d10", 10, 'a'}, {"f4", 1, 'a'},
  };
  path_list paths;
  for (const auto& f : files) {
    if (f.seed == 0) {
      std::filesystem::create_hard_link(dir / "d2", dir / f.name);
    } else {
      fixture::write_file(dir / f.name, content(f.seed, f.tail));
    }
    paths.push_back(fixture::windows_form(dir / f.name));
  }
  std::filesystem::remove(dir / "gone");
  const paths_in_group group_paths(paths);

  // What the first reads after the walk learn.
  std::vector<std::filesystem::path> in_order;
  for (const auto& f : files) in_order.push_back(dir / f.name);
  const first_segments first = first_reads_of(in_order);

  const auto run = [&](std::size_t indexed_from, const std::string& log_name,
                       const first_segments* known_first = nullptr) {
    return checked_whole(dir.path(), group_paths, indexed_from, log_name, known_first);
  };
  const auto [pairwise_out, pairwise_log] = run(paths.size() + 1, "pairwise.log");
  const auto [in_runs_out, in_runs_log] = run(0, "runs.log");
  EXPECT_EQ(in_runs_out, pairwise_out);
  EXPECT_EQ(in_runs_log, pairwise_log);
  // Starting from the first reads changes nothing either, taken in runs or
  // pair by pair.
  for (const std::size_t indexed_from : {std::size_t{0}, paths.size() + 1}) {
    const auto [first_out, first_log] = run(indexed_from, "first" + std::to_string(indexed_from) + ".log", &first);
    EXPECT_EQ(first_out, pairwise_out) << indexed_from;
    EXPECT_EQ(first_log, pairwise_log) << indexed_from;
  }
  // The copies: p1 and p1b, p2 and p2b, t1 to t3, f4 of d1.
  EXPECT_EQ(count_of(pairwise_log, "-- size="), 4);
  EXPECT_NE(pairwise_out.find("cannot open file"), std::string::npos);
}

// The same, where the index must answer: files far apart in the group that
// the first reads know by their first segment alone. Copies, files alike
// in their first segment but not in their first block, and other names of
// one file lie ten records apart among files that differ from the start:
// farther than the group looks in turn before it asks the index.
TEST(check_group, far_apart_files_known_by_their_first_segment_are_found_in_runs) {
  fixture::temp_dir dir;
  constexpr std::size_t SIZE = LARGE;
  const std::string copy = fixture::pattern(SIZE, 1);
  std::string alike = copy;
  alike[SIZE / 2] = static_cast<char>(alike[SIZE / 2] ^ 1);
  path_list paths;
  const auto path_of = [&dir](int i) { return dir / "f" += std::to_string(1000 + i); };
  for (int i = 0; i < 300; ++i) {
    const std::filesystem::path path = path_of(i);
    if (i % 30 == 20) {
      std::filesystem::create_hard_link(path_of(0), path);
    } else {
      fixture::write_file(path, i % 30 == 0 ? copy : i % 30 == 10 ? alike : fixture::pattern(SIZE, 100 + i));
    }
    paths.push_back(fixture::windows_form(path));
  }
  const paths_in_group group_paths(paths);
  std::vector<std::filesystem::path> in_order;
  for (int i = 0; i < 300; ++i) in_order.push_back(path_of(i));
  const first_segments first = first_reads_of(in_order);
  const auto run = [&](std::size_t indexed_from, const std::string& log_name) {
    return checked_whole(dir.path(), group_paths, indexed_from, log_name, &first);
  };
  const auto [pairwise_out, pairwise_log] = run(paths.size() + 1, "pairwise.log");
  const auto [in_runs_out, in_runs_log] = run(0, "runs.log");
  EXPECT_EQ(in_runs_out, pairwise_out);
  EXPECT_EQ(in_runs_log, pairwise_log);
  // The copies of f1000, and the files alike in their first segment.
  EXPECT_EQ(count_of(pairwise_log, "-- size="), 2);
  EXPECT_NE(pairwise_log.find(utf8(paths[270])), std::string::npos);
  EXPECT_NE(pairwise_log.find(utf8(paths[280])), std::string::npos);
}

// Copies read whole alongside another comparison are logged with the texts
// their own comparisons write, block by block, the empty block after a
// length of whole mebibytes included: whether they were read alongside a
// file that differs at its end, or beside a copy whose first block was
// known equal and skipped, then read.
TEST(check_group, copies_read_alongside_write_what_their_own_comparisons_write) {
  fixture::temp_dir dir;
  constexpr std::size_t SIZE = 2 * BUF_SIZE;
  const std::string copy = fixture::pattern(SIZE, 1);
  std::string at_end = copy;
  at_end.back() = static_cast<char>(at_end.back() ^ 1);
  for (const char* name : {"r", "c1", "c2"}) fixture::write_file(dir / name, copy);
  fixture::write_file(dir / "d", at_end);
  const auto path = [&dir](const char* name) { return fixture::windows_form(dir / name); };
  const std::string half = "comparing...  50%\r", whole = "comparing... 100%\r";
  const std::string differs = half + whole, copied = half + whole + whole;
  const std::string header = "\r\n-- size=2,097,152\r\n" + utf8(path("r")) + "\r\n" + utf8(path("c1")) + "\r\n";
  const std::string second = utf8(path("c2")) + "\r\n";
  const struct {
    path_list order;
    std::string out;
  } cases[] = {
      // r against d reads c1 and c2 along to their ends.
      {{path("r"), path("d"), path("c1"), path("c2")}, differs + copied + header + differs + copied + second + differs},
      // d against r finds all three alike up to their last bytes; r against
      // c1 then skips their first block, and reads it last, with c2.
      {{path("d"), path("r"), path("c1"), path("c2")}, differs + differs + differs + copied + header + copied + second},
  };
  for (const auto& c : cases) {
    const paths_in_group paths(c.order);
    size_context group(SIZE, paths.store, paths.files);
    std::filesystem::remove(dir / "kelvane.log");
    const std::string out = checked_until_alone(group, dir / "kelvane.log", u"2,097,152");
    EXPECT_EQ(out, c.out) << utf8(c.order[0]);
    EXPECT_EQ(fixture::read_file(dir / "kelvane.log"), header + second) << utf8(c.order[0]);
  }
}
