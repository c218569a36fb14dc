#include "verifier/check_group.h"

#include "output/write_log.h"
#include "verifier/compare_files.h"

namespace {

void write_header(const std::u16string& log_path, const std::u16string& size_text, const std::u16string& ref) {
  write_log(log_path, u"\r\n");
  write_log(log_path, u"-- size=");
  write_log(log_path, size_text);
  write_log(log_path, u"\r\n");
  write_log(log_path, ref);
  write_log(log_path, u"\r\n");
}

}  // namespace

bool check_group(std::u16string log_path, size_context& group, std::uint64_t size, std::u16string size_text) {
  if (group.count() < 2) return false;
  file_record& ref = group[group.take_reference()];

  bool header_written = false;
  bool found = false;
  bool another_pass = true;
  while (another_pass) {
    another_pass = false;
    std::uint32_t before = size_context::END;
    for (std::uint32_t at = group.first(); at != size_context::END; before = at, at = group.after(at)) {
      file_record& candidate = group[at];
      if (!compare_files(ref, candidate, size, group)) continue;
      found = true;
      if (!header_written) {
        write_header(log_path, size_text, *ref.path);
        header_written = true;
      }
      write_log(log_path, *candidate.path);
      write_log(log_path, u"\r\n");
      group.take_out(before, at);
      another_pass = true;
      break;
    }
  }
  return found;
}
