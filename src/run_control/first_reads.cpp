// The threads here belong to one call of read_first_segments: it starts
// them, hands each the one `reading` it made, and joins them all before that
// and what it names (the index, the sizes, the result) go out of scope. They
// share no lock: the index and the sizes are only read, the next run of ids
// is taken from an atomic counter, and each run of 256 ids (whole words of
// the result) is read and written by the one thread that took it. A thread
// whose memory runs out stops; what it left unread, the comparisons read as
// they would have.
#include "run_control/first_reads.h"

#include <algorithm>
#include <atomic>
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

struct reading {
  const path_store& paths;
  // The size of each group of the pass.
  const std::vector<std::uint64_t>& sizes;
  first_segments& found;
  std::atomic<std::uint32_t> next{0};
};

// The files of one run of ids, each directory opened once.
void read_run(reading& r, std::uint32_t from, std::uint32_t to, unsigned char* buffer) {
  std::uint32_t open_id = path_store::NONE;
  std::shared_ptr<platform::open_directory> directory;
  std::u16string directory_path;
  for (std::uint32_t file = from; file < to; ++file) {
    std::uint32_t group = 0;
    if (!r.found.wanted(file, group)) continue;
    const std::uint32_t in = r.paths.directory_of(file);
    if (in != open_id) {
      open_id = in;
      r.paths.directory_path(in, directory_path);
      directory = platform::open_directory_of_files(directory_path);
    }
    if (!directory) continue;
    const std::uint64_t size = r.sizes[group];
    const std::uint32_t length = segment_at(0, size).length;
    platform::file_start start;
    // A file of other names may be compared under each: only its opens tell.
    if (platform::read_file_start(*directory, directory_path, r.paths.file_name(file), buffer, length, start) &&
        start.links == 1 && start.length == size && start.red == length)
      r.found.learn(file, first_segment_digest(buffer, length));
  }
}

void read_runs(reading& r) {
  try {
    const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(segment_at(0, SEGMENT_MAX).length);
    const auto files = static_cast<std::uint32_t>(r.paths.files());
    for (;;) {
      const std::uint32_t from = r.next.fetch_add(FILES_A_TURN);
      if (from >= files) return;
      read_run(r, from, std::min(files, from + FILES_A_TURN), buffer.get());
    }
  } catch (const std::bad_alloc&) {
    // The comparisons read what this thread would have.
  }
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
  reading r{index.paths(), sizes, found};
  const unsigned helpers = records.size() < READ_ALONE_BELOW ? 0 : std::max(threads, 1u) - 1;
  std::vector<std::thread> started;
  {
    const platform::stops_held_off held;
    try {
      started.reserve(helpers);
      // Joined below, before `r` is gone; they begin with the stops held off.
      for (unsigned i = 0; i < helpers; ++i) started.emplace_back(read_runs, std::ref(r));
    } catch (const std::system_error&) {
      // Fewer threads read it all the same.
    } catch (const std::bad_alloc&) {
    }
  }
  read_runs(r);
  for (std::thread& t : started) t.join();
  return found;
}
