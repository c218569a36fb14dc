#include "verifier/check_group.h"

#include <algorithm>

#include "output/write_log.h"
#include "verifier/compare_files.h"

bool check_group(std::u16string log_path, size_context& group, std::uint64_t size, std::u16string size_text) {
  if (group.count() < 2) return false;
  file_record& ref = group[group.take_reference()];
  // What a comparison told apart by the first blocks writes.
  const std::uint64_t first_block = std::min<std::uint64_t>(size, BUF_SIZE);

  bool found = false;
  bool another_pass = true;
  while (another_pass) {
    another_pass = false;
    for (std::uint32_t at = group.first(); at != size_context::END;) {
      // The comparisons known to differ in the first blocks come in runs:
      // their texts at once, and on to the next that must be made.
      if (const std::uint32_t next = group.next_to_visit(at); next != at) {
        group.progress().write(first_block, size, group.between(at, next));
        at = next;
        continue;
      }
      // So do other names of the reference's file, in a backup of hard
      // links: every restart after a copy names them again.
      if (const std::uint32_t next = name_other_names(ref, group, at); next != at) {
        at = next;
        continue;
      }
      file_record& candidate = group[at];
      const bool copy = compare_files(ref, candidate, size, group);
      group.compared(at);
      if (!copy) {
        at = group.after(at);
        continue;
      }
      // The first copy comes with the record's header and reference.
      if (!found) {
        write_log(log_path, {u"\r\n", u"-- size=", size_text, u"\r\n", ref.path(), u"\r\n", candidate.path(), u"\r\n"});
      } else {
        write_log(log_path, {candidate.path(), u"\r\n"});
      }
      found = true;
      group.take_out(at);
      another_pass = true;
      break;
    }
  }
  return found;
}
