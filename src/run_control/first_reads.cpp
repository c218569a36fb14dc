// The threads here belong to one call of read_first_segments: it starts
// them, hands each the one `reading` it made, and joins them all before that
// and what it names (the index, the sizes, the result) go out of scope. They
// share no lock: the index and the sizes are only read, the next run of ids
// is taken from an atomic counter, each run of 256 ids (whole words of
// the result) is read and written by the one thread that took it, and each
// thread lists the files it finds with other names in a list of its own,
// which the call joins to the others once the threads are. A thread
// whose memory runs out stops; what it left unread, the comparisons read as
// they would have.
#include "run_control/first_reads.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace {

// Files are handed out in runs of this many ids: whole words of the result,
// and mostly whole directories, which are opened once a run.
constexpr std::uint32_t FILES_A_TURN = 256;
// Below this many files a thread would cost more than it saves.
constexpr std::size_t READ_ALONE_BELOW = 2048;

// The first segments of every file wanted, then the second of those whose
// first is another's of their size.
enum class round { first, second };

struct reading {
  const path_store& paths;
  // The size of each group of the pass.
  const std::vector<std::uint64_t>& sizes;
  first_segments& found;
  round of;
  std::atomic<std::uint32_t> next{0};
  // The files read, and those whose read waited on the device.
  std::atomic<std::uint32_t> reads{0};
  std::atomic<std::uint32_t> reads_from_device{0};
};

bool wanted(const reading& r, std::uint32_t file, std::uint32_t& group) {
  return r.of == round::first ? r.found.wanted(file, group) : r.found.second_wanted(file, group);
}

// What the bytes read from the file's start teach: its first segment's
// digest, or its second's, read with the first again, which must be as the
// first round found it.
void learn(reading& r, std::uint32_t file, std::uint64_t size, const unsigned char* buffer) {
  const std::uint32_t first_length = segment_at(0, size).length;
  const std::uint32_t digest = first_segment_digest(buffer, first_length);
  if (r.of == round::first) {
    r.found.learn(file, digest);
    return;
  }
  std::uint32_t known = 0;
  if (r.found.known(file, known) && known == digest)
    r.found.learn_second(file, first_segment_digest(buffer + first_length, segment_at(1, size).length));
}

// The files of one run of ids, each directory opened once. Those found
// with other names go to `linked`.
void read_run(reading& r, std::uint32_t from, std::uint32_t to, unsigned char* buffer,
              std::vector<linked_file>& linked) {
  std::uint32_t open_id = path_store::NONE;
  std::shared_ptr<platform::open_directory> directory;
  std::u16string directory_path;
  std::uint32_t reads = 0;
  std::uint32_t from_device = 0;
  for (std::uint32_t file = from; file < to; ++file) {
    std::uint32_t group = 0;
    if (!wanted(r, file, group)) continue;
    const std::uint32_t in = r.paths.directory_of(file);
    if (in != open_id) {
      open_id = in;
      r.paths.directory_path(in, directory_path);
      directory = platform::open_directory_of_files(directory_path);
    }
    if (!directory) continue;
    const std::uint64_t size = r.sizes[group];
    const std::uint32_t length = segment_at(0, size).length + (r.of == round::second ? segment_at(1, size).length : 0);
    platform::file_start start;
    const auto began = std::chrono::steady_clock::now();
    const bool red =
        platform::read_file_start(*directory, directory_path, r.paths.file_name(file), buffer, length, start);
    ++reads;
    if (platform::waited_on_device(platform::wait_kind::read, std::chrono::steady_clock::now() - began, 0))
      ++from_device;
    if (!red || start.red != length) continue;
    const file_state state = state_from(start.information);
    if (state.length != size) continue;
    // A file of other names is compared under each: its names are told
    // apart by who it is, as its opens would tell them.
    if (start.information.nNumberOfLinks > 1) {
      // Only files of one name have their second segment read.
      if (r.of == round::second) continue;
      linked.push_back(linked_file{file, state});
    }
    learn(r, file, size, buffer);
  }
  r.reads += reads;
  r.reads_from_device += from_device;
}

void read_runs(reading& r, std::vector<linked_file>& linked) {
  try {
    const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(segment_at(0, SEGMENT_MAX).length +
                                                                        segment_at(1, 2 * SEGMENT_MAX).length);
    const auto files = static_cast<std::uint32_t>(r.paths.files());
    for (;;) {
      const std::uint32_t from = r.next.fetch_add(FILES_A_TURN);
      if (from >= files) return;
      read_run(r, from, std::min(files, from + FILES_A_TURN), buffer.get(), linked);
    }
  } catch (const std::bad_alloc&) {
    // The comparisons read what this thread would have.
  }
}

// One round over `files` wanted files, on up to `threads` threads. The
// files found with other names, from every thread.
std::vector<linked_file> read_round(reading& r, std::size_t files, unsigned threads) {
  const unsigned helpers = files < READ_ALONE_BELOW ? 0 : std::max(threads, 1u) - 1;
  // Each thread's own, the caller's first.
  std::vector<std::vector<linked_file>> linked(helpers + 1);
  std::vector<std::thread> started;
  {
    const platform::stops_held_off held;
    try {
      started.reserve(helpers);
      // Joined below, before `r` and `linked` are gone; they begin with the
      // stops held off.
      for (unsigned i = 0; i < helpers; ++i) started.emplace_back(read_runs, std::ref(r), std::ref(linked[i + 1]));
    } catch (const std::system_error&) {
      // Fewer threads read it all the same.
    } catch (const std::bad_alloc&) {
    }
  }
  read_runs(r, linked[0]);
  for (std::thread& t : started) t.join();
  for (std::size_t i = 1; i < linked.size(); ++i) linked[0].insert(linked[0].end(), linked[i].begin(), linked[i].end());
  return std::move(linked[0]);
}

// Files of one size whose first segment is that of this many others or
// more form a family whose second segments are read. A few alike (copies,
// mostly: an original and its backups) are read together by one
// comparison; many would be read one after another.
constexpr std::size_t MANY_ALIKE = 32;
// Of a family, this many, spread over it in the walk's order, are read
// first: when their second segments are all alike, the family's rest would
// most likely tell nothing either (copies, or files that part further on)
// and is left to the comparisons, which read it whole.
constexpr std::size_t SAMPLED = MANY_ALIKE;

// Files of one name, of one size, alike in their first segment.
struct family {
  std::uint32_t group;
  // By id: the walk's order.
  std::vector<std::uint32_t> files;
  bool sampled(std::size_t at) const { return at * SAMPLED % files.size() < SAMPLED; }
};

std::vector<family> families_of_many(const std::vector<size_record>& records, const first_segments& found) {
  std::vector<family> families;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> by_digest;
  std::uint32_t group = 0;
  for (std::size_t at = 0; at < records.size() && records[at].size() > 0; ++group) {
    const std::uint64_t size = records[at].size();
    const bool has_second = segment_at(1, size).length != 0;
    by_digest.clear();
    for (; at < records.size() && records[at].size() == size; ++at) {
      std::uint32_t digest = 0;
      if (has_second && found.known(records[at].file, digest) && found.linked(records[at].file) == nullptr)
        by_digest.emplace_back(digest, records[at].file);
    }
    if (by_digest.size() <= MANY_ALIKE) continue;
    std::sort(by_digest.begin(), by_digest.end());
    for (std::size_t from = 0, to = 0; from < by_digest.size(); from = to) {
      while (to < by_digest.size() && by_digest[to].first == by_digest[from].first) ++to;
      if (to - from <= MANY_ALIKE) continue;
      family& added = families.emplace_back(family{group, {}});
      for (std::size_t i = from; i < to; ++i) added.files.push_back(by_digest[i].second);
    }
  }
  return families;
}

// Whether the family's sampled files that were read all have one second
// segment. Fewer than two read tell nothing.
bool sample_alike(const family& f, const first_segments& found) {
  std::size_t read = 0;
  std::uint32_t first = 0;
  for (std::size_t at = 0; at < f.files.size(); ++at) {
    std::uint32_t digest = 0;
    if (!f.sampled(at) || !found.second_known(f.files[at], digest)) continue;
    if (read++ == 0) first = digest;
    if (digest != first) return false;
  }
  return read >= 2;
}

// Wants the second segments of the family's sampled files, or of the rest:
// how many.
std::size_t want_second_segments(const family& f, first_segments& found, bool of_sample) {
  std::size_t wanted = 0;
  for (std::size_t at = 0; at < f.files.size(); ++at) {
    if (f.sampled(at) != of_sample) continue;
    found.want_second(f.files[at], f.group);
    ++wanted;
  }
  return wanted;
}

// The second segments of the families' samples, then of the rest of each
// family whose sample parts. Where the first segments were mostly read from
// the device, every family's are read at once: the comparisons that read
// them whole then find much of them in memory, read on every thread.
void read_second_segments(const std::vector<family>& families, reading& r, unsigned threads, bool from_device) {
  std::size_t wanted = 0;
  for (const family& f : families) {
    wanted += want_second_segments(f, r.found, true);
    if (from_device) wanted += want_second_segments(f, r.found, false);
  }
  read_round(r, wanted, threads);
  if (from_device) return;
  wanted = 0;
  for (const family& f : families) {
    if (!sample_alike(f, r.found)) wanted += want_second_segments(f, r.found, false);
  }
  if (wanted == 0) return;
  r.next = 0;
  read_round(r, wanted, threads);
}

}  // namespace

first_segments read_first_segments(const size_index& index, unsigned threads) {
  first_segments found(index.paths().files());
  std::vector<std::uint64_t> sizes;
  const std::vector<size_record>& records = index.records();
  // Files of no length have no first bytes to tell them apart.
  for (std::size_t at = 0; at < records.size() && records[at].size() > 0; ++at) {
    if (at == 0 || records[at].size() != records[at - 1].size()) sizes.push_back(records[at].size());
    found.want(records[at].file, static_cast<std::uint32_t>(sizes.size() - 1));
  }
  reading first{index.paths(), sizes, found, round::first};
  found.learn_linked(read_round(first, records.size(), threads));
  const std::vector<family> families = families_of_many(records, found);
  if (families.empty()) return found;
  reading second{index.paths(), sizes, found, round::second};
  // One read in eight that waited on the device says the data is there.
  const bool from_device = first.reads_from_device * 8 >= first.reads && first.reads > 0;
  read_second_segments(families, second, threads, from_device);
  return found;
}
