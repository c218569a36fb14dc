#include "support/test_seam.h"

#include <map>
#include <utility>

#include "platform/layer.h"

namespace platform {

namespace {

struct planned_action {
  unsigned long nth;
  std::function<void()> action;
};

struct seam_state {
  // The calls that fail, by their number, and the code each gives.
  std::map<hook_point, std::map<unsigned long, DWORD>> failures;
  std::map<hook_point, unsigned long> calls;
  std::map<hook_point, planned_action> actions;
  std::map<hook_point, unsigned long> action_calls;
  bool by_components = false;
  bool device_slow = false;
  std::string* console_bytes = nullptr;
  std::u16string* console_text = nullptr;
  bool console_changed = false;
  unsigned long console_writes = 0;
};

// The hooks are called from anywhere in the layer, as the system would be:
// the one state of the test process.
seam_state& seam() {
  static seam_state state;
  return state;
}

// Whatever waits goes out first, as it would have without the capture.
void capture(std::string* bytes, std::u16string* text) {
  flush_console();
  seam().console_bytes = bytes;
  seam().console_text = text;
  seam().console_changed = true;
}

}  // namespace

namespace hooks {

bool fails(hook_point which, DWORD& error) {
  seam_state& s = seam();
  const auto planned = s.failures.find(which);
  if (planned == s.failures.end()) return false;
  const auto failing = planned->second.find(++s.calls[which]);
  if (failing == planned->second.end()) return false;
  error = failing->second;
  return true;
}

void before(hook_point which) {
  seam_state& s = seam();
  const auto planned = s.actions.find(which);
  if (planned == s.actions.end() || ++s.action_calls[which] != planned->second.nth) return;
  const std::function<void()> action = std::move(planned->second.action);
  s.actions.erase(planned);
  action();
}

bool by_components() { return seam().by_components; }

std::string* console_bytes() { return seam().console_bytes; }

std::u16string* console_text() { return seam().console_text; }

bool console_changed() { return std::exchange(seam().console_changed, false); }

void console_flushed() { ++seam().console_writes; }

bool device_slow() { return seam().device_slow; }

}  // namespace hooks

namespace test_seam {

void capture_console(std::string* into) { capture(into, nullptr); }

void device_slow(bool on) { seam().device_slow = on; }

void capture_console_text(std::u16string* into) { capture(nullptr, into); }

unsigned long console_writes() { return seam().console_writes; }

void fail_call(operation which, unsigned long nth, DWORD error) {
  seam_state& s = seam();
  if (nth == 0) {
    s.failures.erase(which);
    return;
  }
  if (s.failures.count(which) == 0) s.calls[which] = 0;
  s.failures[which][nth] = error;
}

void before_call(operation which, unsigned long nth, std::function<void()> action) {
  seam().action_calls[which] = 0;
  if (action) {
    seam().actions[which] = planned_action{nth, std::move(action)};
  } else {
    seam().actions.erase(which);
  }
}

void open_by_components(bool on) { seam().by_components = on; }

}  // namespace test_seam

}  // namespace platform
