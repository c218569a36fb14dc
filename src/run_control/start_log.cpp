#include "run_control/start_log.h"

#include "output/print_console.h"

namespace {

constexpr const char* LOG_NAME = "kelvane.log";

}  // namespace

start_log take_start_log() {
  start_log start;
  if (!platform::hold_log_directory()) {
    start.held_elsewhere = true;
    return start;
  }
  if (platform::remove(LOG_NAME) == 0) return start;
  const platform::DWORD code = platform::GetLastError();
  if (code == platform::ERROR_FILE_NOT_FOUND) return start;
  // Only a file is an earlier log: whatever else has the name stays in the
  // way of this run's log, and each text says so.
  if (!file_identity_of(u"kelvane.log", start.earlier)) return start;
  start.earlier_stays = true;
  start.earlier_code = code;
  return start;
}

std::u16string log_of_run(const start_log& start, const std::u16string& cur_dir) {
  // Without a name for the start directory there is no log: never one in
  // the root of the drive that "\\kelvane.log" alone would name.
  if (cur_dir.empty()) {
    print_console(u"cannot name the start directory: no log will be written\n");
    return {};
  }
  if (start.held_elsewhere) {
    print_console(u"another run is writing kelvane.log here: no log for this run\n");
    return {};
  }
  if (start.earlier_stays) {
    char16_t code[16];
    platform::swprintf(code, 16, u"%08X", start.earlier_code);
    print_console(u"cannot remove the old kelvane.log (GetLastError: " + std::u16string(code) +
                  u"): no log for this run\n");
    return {};
  }
  return cur_dir + u"\\kelvane.log";
}

void remove_earlier_log(const start_log& start) {
  file_identity now;
  if (start.earlier_stays && file_identity_of(u"kelvane.log", now) && now == start.earlier) platform::remove(LOG_NAME);
}

bool log_written(const std::u16string& log_path, bool home) {
  file_identity ignored;
  // Away from the start directory there is no looking: the log is taken to
  // be where the run wrote it.
  return !log_path.empty() && (!home || file_identity_of(u"kelvane.log", ignored));
}
