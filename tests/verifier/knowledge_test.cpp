#include "verifier/knowledge.h"

#include <gtest/gtest.h>

#include "verifier/compare_files.h"

namespace {

TEST(segment_at, splits_every_block_into_a_short_first_segment_and_the_rest) {
  const struct {
    std::uint64_t index, file_length, offset;
    std::uint32_t length;
  } cases[] = {
      {0, 10, 0, 10},
      {0, 1000000, 0, 4096},
      {1, 1000000, 4096, 61440},
      {2, 1000000, 65536, 65536},
      {16, 1000000, 983040, 16960},
      {16, BUF_SIZE, 983040, 65536},
      {17, BUF_SIZE, BUF_SIZE, 0},
      {17, 3 * BUF_SIZE, BUF_SIZE, 4096},
      {1, 4096, 4096, 0},
  };
  for (const auto& c : cases) {
    const segment_span span = segment_at(c.index, c.file_length);
    EXPECT_EQ(span.offset, c.offset) << c.index << " of " << c.file_length;
    EXPECT_EQ(span.length, c.length) << c.index << " of " << c.file_length;
  }
}

TEST(digest_of, takes_every_byte) {
  unsigned char bytes[100] = {};
  const std::uint64_t zeros = digest_of(bytes, 100);
  for (int at : {0, 31, 32, 63, 99}) {
    bytes[at] = 1;
    EXPECT_NE(digest_of(bytes, 100), zeros) << at;
    bytes[at] = 0;
  }
  EXPECT_NE(digest_of(bytes, 99), zeros);
}

class knowledge_test : public testing::Test {
 protected:
  // A file of one block, opened as `length` bytes; each of its first
  // segments read with the given digest.
  file_knowledge& file(const std::u16string& name, std::vector<std::uint32_t> digests, std::uint64_t length = 100000,
                       std::uint64_t change_time = 1) {
    file_knowledge& k = knowledge_of(name, size_);
    opened_as(k, file_state{file_identity{1, 0, static_cast<platform::DWORD>(name[0])}, length, change_time});
    for (std::size_t i = 0; i < digests.size(); ++i) learn_segment(k, i, digests[i]);
    return k;
  }

  std::uint64_t size_ = 100000 + static_cast<std::uint64_t>(testing::UnitTest::GetInstance()->random_seed());
};

TEST_F(knowledge_test, decides_only_a_difference_after_segments_proven_equal) {
  file_knowledge& a = file(u"a", {1, 2});
  file_knowledge& b = file(u"b", {1, 3});
  file_knowledge& c = file(u"c", {1, 2});
  // Equal digests prove nothing.
  EXPECT_FALSE(decide(a, b).decided);
  learn_equal(a, b, 0);
  EXPECT_TRUE(decide(a, b).decided);
  EXPECT_EQ(decide(a, b).block, 0u);
  EXPECT_FALSE(decide(a, c).decided);
  // a equals c by bytes, b equals a: so b equals c, and differs in segment 1.
  learn_equal(a, c, 0);
  learn_equal(a, c, 1);
  EXPECT_TRUE(decide(b, c).decided);
  EXPECT_FALSE(decide(b, c).lengths_differ);
  // Proven equal throughout: a copy is never decided, it is read.
  EXPECT_FALSE(decide(a, c).decided);
}

TEST_F(knowledge_test, decides_where_lengths_part_without_a_text) {
  file_knowledge& a = file(u"a", {1}, 3 * BUF_SIZE + 5);
  file_knowledge& b = file(u"b", {1}, 2 * BUF_SIZE);
  EXPECT_FALSE(decide(a, b).decided);
  file_knowledge& c = file(u"c", {}, 5);
  const known_outcome short_one = decide(a, c);
  EXPECT_TRUE(short_one.decided);
  EXPECT_TRUE(short_one.lengths_differ);
  EXPECT_EQ(short_one.block, 0u);
}

TEST_F(knowledge_test, forgets_a_file_that_changed_and_everything_at_another_size) {
  file_knowledge& a = file(u"a", {1});
  file_knowledge& b = file(u"b", {2});
  EXPECT_TRUE(decide(a, b).decided);
  file(u"b", {}, 100000, 2);
  EXPECT_FALSE(decide(a, b).decided);
  EXPECT_TRUE(b.segments.empty());
  knowledge_of(u"a", size_ + 1);
  EXPECT_FALSE(knowledge_of(u"b", size_ + 1).opened);
}

// The asking pattern of a size's checks: each takes the group's first entry as
// its reference and asks for the others in order, starting over after taking
// one out as a copy. Every answer must be the knowledge of that very text,
// through many checks, entries taken out anywhere, and another list.
TEST_F(knowledge_test, finds_every_entry_of_a_group_as_its_checks_ask_for_it) {
  // "p<n>", padded with "x" to short and long texts alike; each file's
  // knowledge is marked with its n.
  const auto number = [](const std::u16string& path) {
    std::uint64_t n = 0;
    for (std::size_t i = 1; i < path.size() && path[i] != u'x'; ++i) n = n * 10 + (path[i] - u'0');
    return n;
  };
  path_group group;
  for (int n = 0; n < 300; ++n) {
    const std::string digits = std::to_string(n);
    std::u16string& path = group.emplace_back(u"p");
    path.append(digits.begin(), digits.end());
    path.append(static_cast<std::size_t>(n % 7) * 9, u'x');
  }
  for (const std::u16string& path : group) knowledge_of(std::u16string(path), size_).state.length = number(path);
  const auto expect_own = [&](const std::u16string& path) {
    EXPECT_EQ(knowledge_of(path, size_).state.length, number(path)) << std::string(path.begin(), path.end());
  };
  for (int check = 0; group.size() > 1; ++check) {
    const std::u16string ref = group.front();
    expect_comparisons(ref, group, size_);
    group.pop_front();
    expect_own(ref);
    for (auto candidate = group.begin(); candidate != group.end(); ++candidate) {
      // As a comparison asks: the reference and the entry together.
      const pair_knowledge pair = knowledge_of(ref, *candidate, size_);
      EXPECT_EQ(pair.first.state.length, number(ref));
      EXPECT_EQ(pair.second.state.length, number(*candidate)) << std::string(candidate->begin(), candidate->end());
      // Copies taken out: most of the group's second half in the first
      // check, then now and then, wherever they are.
      const std::uint64_t n = number(*candidate);
      if (check == 0 ? n > 100 && n % 3 != 0 : check % 5 == 1 && n % 7 == 0) {
        group.erase(candidate);
        candidate = group.begin();
        expect_own(*candidate);
      }
    }
    expect_own(u"p7");
    end_comparisons();
  }
  path_group other{u"p7", u"p8xxxxxxxxx", u"p14"};
  const std::u16string other_ref = other.front();
  expect_comparisons(other_ref, other, size_);
  other.pop_front();
  expect_own(other_ref);
  for (const std::u16string& path : other) expect_own(path);
  end_comparisons();
}

}  // namespace
