#pragma once

#include <string>

#include "platform/platform.h"
#include "verifier/knowledge.h"

// The log of the start directory, as this run found it. A run holds the
// directory's log for its whole length; one that finds it held by another
// run, or finds an earlier log it cannot remove, writes no log and says so,
// and finds and shows everything on the console still.
struct start_log {
  bool held_elsewhere = false;
  // An earlier log that stays: why it could not be removed, and who it is,
  // so that the end of a run that found nothing removes that file and no
  // other.
  bool earlier_stays = false;
  platform::DWORD earlier_code = 0;
  file_identity earlier;
};

// Takes hold of the start directory's log, and removes an earlier one.
start_log take_start_log();

// Says why this run writes no log, if it writes none, once the start
// directory's name is known: the log's path, or empty when there is none.
std::u16string log_of_run(const start_log& start, const std::u16string& cur_dir);

// At the end of a run that found nothing, in the start directory: the earlier
// log that stayed at the start is removed if it is still that file.
void remove_earlier_log(const start_log& start);

// Whether this run has a log to point at: in the start directory, when the
// run is back there (home), whether the log is there.
bool log_written(const std::u16string& log_path, bool home);
