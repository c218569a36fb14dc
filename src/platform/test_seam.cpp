/*
 * Keeps one process-wide plan of failures and actions per operation, inert until fail_call or
 * before_call arms it. injected_failure counts that operation's calls and reports the planned
 * error on the nth one only. run_planned_action runs its action once, on the nth call, and then
 * forgets it. Planning resets that operation's count, so nth counts from then on.
 */
#include "platform/test_seam.h"

#include <map>
#include <utility>

#include "platform/layer.h"

namespace platform {

namespace {

struct planned_failure {
  unsigned long nth;
  DWORD error;
};

struct planned_action {
  unsigned long nth;
  std::function<void()> action;
};

struct seam_state {
  bool armed = false;
  std::map<test_seam::operation, planned_failure> failures;
  std::map<test_seam::operation, unsigned long> calls;
  std::map<test_seam::operation, planned_action> actions;
  std::map<test_seam::operation, unsigned long> action_calls;
  bool by_components = false;
};

seam_state& seam() {
  static seam_state state;
  return state;
}

}  // namespace

bool injected_failure(test_seam::operation which, DWORD& error) {
  seam_state& s = seam();
  if (!s.armed) return false;
  const auto planned = s.failures.find(which);
  // Only operations with a planned failure are counted; past nth the count keeps rising, so the
  // failure happens once.
  if (planned == s.failures.end() || ++s.calls[which] != planned->second.nth) return false;
  error = planned->second.error;
  return true;
}

void run_planned_action(test_seam::operation which) {
  seam_state& s = seam();
  if (!s.armed) return;
  const auto planned = s.actions.find(which);
  if (planned == s.actions.end() || ++s.action_calls[which] != planned->second.nth) return;
  // Moved out and erased before running, so an action that plans again for the same operation
  // keeps its new plan.
  const std::function<void()> action = std::move(planned->second.action);
  s.actions.erase(planned);
  action();
}

bool opens_by_components() { return seam().by_components; }

namespace test_seam {

void fail_call(operation which, unsigned long nth, DWORD error) {
  seam().armed = true;
  seam().failures[which] = planned_failure{nth, error};
  seam().calls[which] = 0;
}

void before_call(operation which, unsigned long nth, std::function<void()> action) {
  seam().armed = true;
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
