#include "verifier/check_group.h"

#include "output/write_log.h"
#include "verifier/compare_files.h"

bool check_group(std::u16string log_path, size_context& group, std::uint64_t size, std::u16string size_text) {
  if (group.count() < 2) return false;
  file_record& ref = group[group.take_reference()];

  bool found = false;
  bool another_pass = true;
  while (another_pass) {
    another_pass = false;
    std::uint32_t before = size_context::END;
    for (std::uint32_t at = group.first(); at != size_context::END; before = at, at = group.after(at)) {
      file_record& candidate = group[at];
      if (!compare_files(ref, candidate, size, group)) continue;
      // The first copy comes with the record's header and reference.
      if (!found) {
        write_log(log_path, {u"\r\n", u"-- size=", size_text, u"\r\n", ref.path(), u"\r\n", candidate.path(), u"\r\n"});
      } else {
        write_log(log_path, {candidate.path(), u"\r\n"});
      }
      found = true;
      group.take_out(before, at);
      another_pass = true;
      break;
    }
  }
  return found;
}
