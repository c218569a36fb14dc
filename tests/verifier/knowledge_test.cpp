#include "verifier/knowledge.h"

#include <gtest/gtest.h>

#include "support/group.h"
#include "verifier/compare_files.h"
#include "verifier/size_context.h"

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
  // A file opened as `length` bytes, each of its first segments read with
  // the given digest.
  file_knowledge file(platform::DWORD index, std::vector<std::uint32_t> digests, std::uint64_t length = 100000,
                      std::uint64_t change_time = 1) {
    file_knowledge k;
    opened_as(k, file_state{file_identity{1, 0, index}, length, change_time});
    for (std::size_t i = 0; i < digests.size(); ++i) learn_segment(classes_, k, i, digests[i]);
    return k;
  }
  // b's segments up to `count` proven equal to a's, as a byte comparison of
  // the two finds them.
  void proven_equal(const file_knowledge& a, file_knowledge& b, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) learn_same_segment(classes_, b, a, i);
  }

  equal_classes classes_;
};

TEST_F(knowledge_test, decides_only_a_difference_after_blocks_proven_equal) {
  // Two blocks each: segments 0..16 and 17, 18.
  const std::uint64_t length = BUF_SIZE + SEGMENT_MAX;
  std::vector<std::uint32_t> digests(19, 7);
  file_knowledge a = file(1, digests, length);
  digests[18] = 8;
  file_knowledge b = file(2, digests, length);
  file_knowledge c = file(3, std::vector<std::uint32_t>(19, 7), length);
  // Equal digests prove nothing.
  EXPECT_FALSE(decide(classes_, a, b).decided);
  proven_equal(a, b, 17);
  const known_outcome past_first = decide(classes_, a, b);
  EXPECT_TRUE(past_first.decided);
  EXPECT_EQ(past_first.block, 1u);
  EXPECT_FALSE(decide(classes_, b, c).decided);
  // a equals c by bytes, b equals a in its first block: so b equals c there,
  // and differs from it in the second.
  proven_equal(a, c, 19);
  EXPECT_TRUE(decide(classes_, b, c).decided);
  EXPECT_FALSE(decide(classes_, b, c).lengths_differ);
  // Proven equal throughout: a copy is never decided, it is read.
  const known_outcome copy = decide(classes_, a, c);
  EXPECT_FALSE(copy.decided);
  EXPECT_EQ(known_equal_blocks(classes_, a, c), 1u);
  EXPECT_EQ(known_equal_blocks(classes_, a, b), 1u);
}

// Reading stops in the block where the files first differ, wherever in it:
// a difference in any of its segments decides the pair at that block, even
// past segments not proven equal.
TEST_F(knowledge_test, a_difference_anywhere_in_the_first_block_decides_it) {
  std::vector<std::uint32_t> digests(17, 5);
  file_knowledge a = file(1, digests, BUF_SIZE);
  digests[16] = 6;
  file_knowledge b = file(2, digests, BUF_SIZE);
  const known_outcome outcome = decide(classes_, a, b);
  EXPECT_TRUE(outcome.decided);
  EXPECT_EQ(outcome.block, 0u);
  // Partly read: what is known of the block does not differ yet.
  file_knowledge c = file(3, {5, 5}, BUF_SIZE);
  EXPECT_FALSE(decide(classes_, a, c).decided);
}

TEST_F(knowledge_test, decides_where_lengths_part_without_a_text) {
  file_knowledge a = file(1, {1}, 3 * BUF_SIZE + 5);
  file_knowledge b = file(2, {1}, 2 * BUF_SIZE);
  EXPECT_FALSE(decide(classes_, a, b).decided);
  file_knowledge c = file(3, {}, 5);
  const known_outcome short_one = decide(classes_, a, c);
  EXPECT_TRUE(short_one.decided);
  EXPECT_TRUE(short_one.lengths_differ);
  EXPECT_EQ(short_one.block, 0u);
}

TEST_F(knowledge_test, forgets_a_file_that_changed) {
  file_knowledge a = file(1, {1});
  file_knowledge b = file(2, {2});
  EXPECT_TRUE(decide(classes_, a, b).decided);
  opened_as(b, file_state{file_identity{1, 0, 2}, 100000, 2});
  EXPECT_FALSE(decide(classes_, a, b).decided);
  EXPECT_TRUE(b.segments().empty());
  EXPECT_FALSE(b.first_known);
  EXPECT_FALSE(b.first_block_known);
  // The same file, unchanged, keeps what was read of it.
  opened_as(a, file_state{file_identity{1, 0, 1}, 100000, 1});
  EXPECT_EQ(a.segments().size(), 1u);
}

// The records of a size: references taken in group order, copies taken out
// anywhere, and companions offered once per reference, in the group's order,
// only while their comparison is undecided.
TEST(size_context, takes_references_and_offers_each_undecided_record_once) {
  path_list letters;
  for (char16_t c = u'a'; c <= u'h'; ++c) letters.push_back(std::u16string(1, c));
  const paths_in_group paths(letters);
  size_context group(100, paths.store, paths.files);
  const auto left = [&] {
    std::u16string names;
    for (std::uint32_t at = group.first(); at != size_context::END; at = group.after(at)) names += group[at].path();
    return names;
  };
  EXPECT_EQ(group.take_reference(), 0u);
  EXPECT_EQ(left(), u"bcdefgh");
  // c and h taken out.
  group.take_out(2);
  group.take_out(7);
  EXPECT_EQ(left(), u"bdefg");
  EXPECT_EQ(group.count(), 5u);

  // The reference read, and e known to differ from it: b is the pair's
  // other file; d and f are offered, then g, then nothing more.
  const auto read = [&](std::uint32_t at, std::uint32_t digest) {
    opened_as(group[at].known, file_state{file_identity{1, 0, at}, 100, 1});
    learn_segment(group.classes(), group[at].known, 0, digest);
  };
  read(0, 1);
  read(4, 2);
  const auto names = [](const std::vector<file_record*>& records) {
    std::u16string out;
    for (const file_record* record : records) out += record->path();
    return out;
  };
  EXPECT_EQ(names(group.undecided(&group[1], 2)), u"df");
  EXPECT_EQ(names(group.undecided(&group[1], 2)), u"g");
  EXPECT_EQ(names(group.undecided(&group[1], 2)), u"");

  // The next reference starts over after itself.
  EXPECT_EQ(group.take_reference(), 1u);
  EXPECT_EQ(left(), u"defg");
  EXPECT_EQ(names(group.undecided(&group[5], 8)), u"deg");
}

}  // namespace
