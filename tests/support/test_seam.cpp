#include "support/test_seam.h"

#include <map>
#include <mutex>
#include <utility>

#include "platform/layer.h"

namespace platform {

namespace {

struct planned_action {
  unsigned long nth;
  std::function<void()> action;
};

struct seam_state {
  // Guards everything below: the hooks are called from every thread of the
  // layer, the tests' own among them.
  std::mutex guard;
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
// the one state of the test process, never destroyed, for a thread may still
// call a hook as the process ends.
seam_state& seam() {
  static seam_state& state = *new seam_state;
  return state;
}

// The state, for as long as the object lives.
struct held_seam {
  std::lock_guard<std::mutex> lock{seam().guard};
  seam_state& s = seam();
};

// Whatever waits goes out first, as it would have without the capture.
void capture(std::string* bytes, std::u16string* text) {
  flush_console();
  const held_seam held;
  held.s.console_bytes = bytes;
  held.s.console_text = text;
  held.s.console_changed = true;
}

}  // namespace

namespace hooks {

bool fails(hook_point which, DWORD& error) {
  const held_seam held;
  seam_state& s = held.s;
  const auto planned = s.failures.find(which);
  if (planned == s.failures.end()) return false;
  const auto failing = planned->second.find(++s.calls[which]);
  if (failing == planned->second.end()) return false;
  error = failing->second;
  return true;
}

// The action runs with the state let go: it may call the layer.
void before(hook_point which) {
  std::function<void()> action;
  {
    const held_seam held;
    seam_state& s = held.s;
    const auto planned = s.actions.find(which);
    if (planned == s.actions.end() || ++s.action_calls[which] != planned->second.nth) return;
    action = std::move(planned->second.action);
    s.actions.erase(planned);
  }
  action();
}

bool by_components() { return held_seam().s.by_components; }

console_taken console_taken_as() {
  const held_seam held;
  if (held.s.console_text != nullptr) return console_taken::as_text;
  return held.s.console_bytes != nullptr ? console_taken::as_bytes : console_taken::not_at_all;
}

bool console_changed() { return std::exchange(held_seam().s.console_changed, false); }

bool took_console_bytes(const char* bytes, std::size_t size) {
  const held_seam held;
  ++held.s.console_writes;
  if (held.s.console_bytes == nullptr) return false;
  held.s.console_bytes->append(bytes, size);
  return true;
}

bool took_console_text(const char16_t* text, std::size_t length) {
  const held_seam held;
  ++held.s.console_writes;
  if (held.s.console_text == nullptr) return false;
  held.s.console_text->append(text, length);
  return true;
}

bool device_slow() { return held_seam().s.device_slow; }

}  // namespace hooks

namespace test_seam {

void capture_console(std::string* into) { capture(into, nullptr); }

void device_slow(bool on) { held_seam().s.device_slow = on; }

void capture_console_text(std::u16string* into) { capture(nullptr, into); }

unsigned long console_writes() { return held_seam().s.console_writes; }

void fail_call(operation which, unsigned long nth, DWORD error) {
  const held_seam held;
  seam_state& s = held.s;
  if (nth == 0) {
    s.failures.erase(which);
    return;
  }
  if (s.failures.count(which) == 0) s.calls[which] = 0;
  s.failures[which][nth] = error;
}

void before_call(operation which, unsigned long nth, std::function<void()> action) {
  const held_seam held;
  held.s.action_calls[which] = 0;
  if (action) {
    held.s.actions[which] = planned_action{nth, std::move(action)};
  } else {
    held.s.actions.erase(which);
  }
}

void open_by_components(bool on) { held_seam().s.by_components = on; }

}  // namespace test_seam

}  // namespace platform
