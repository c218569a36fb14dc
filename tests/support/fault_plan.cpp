// Linked into kelvane_with_faults, the program with faults planned from its
// environment before main starts; the real kelvane has none of this.
//   KELVANE_TEST_FAULTS="read_file:3:1117,write_file:2:112,malloc:1:0,new:3000:0,get_current_directory:1:2"
//     the nth call of each operation fails with that Windows error code (an
//     operation may be named more than once);
//     "new" is the nth allocation of the program once the plan is made,
//     which throws bad_alloc.
//   KELVANE_TEST_BEFORE_COMPARE="shell command"
//     runs just before the first file is opened for comparison.
//   KELVANE_TEST_BEFORE_OPEN, _READ, _ENTER="n:shell command"
//     runs just before the nth open of a file for reading, the nth read, the
//     nth directory entered.
//   KELVANE_TEST_BY_COMPONENTS=1: paths are resolved one component at a time.
//   KELVANE_TEST_READ_DELAY=microseconds: every read waits that long first,
//     as on a slow device.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "support/test_seam.h"

namespace {

unsigned long failing_allocation = 0;
// Counted on every thread that allocates.
std::atomic<unsigned long> allocations = 0;

void plan_action(platform::test_seam::operation which, unsigned long nth, const std::string& shell) {
  platform::test_seam::before_call(which, nth, [shell] {
    if (std::system(shell.c_str()) != 0) std::abort();
  });
}

// Planned again by itself before every read.
void delay_reads(unsigned long microseconds) {
  platform::test_seam::before_call(platform::test_seam::operation::read_file, 1, [microseconds] {
    std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
    delay_reads(microseconds);
  });
}

void plan_faults() {
  using platform::test_seam::operation;
  unsigned long allocation_to_fail = 0;
  if (const char* faults = std::getenv("KELVANE_TEST_FAULTS")) {
    std::istringstream plan(faults);
    for (std::string fault; std::getline(plan, fault, ',');) {
      std::istringstream fields(fault);
      std::string name;
      unsigned long nth = 0;
      unsigned long error = 0;
      char colon = 0;
      std::getline(fields, name, ':');
      fields >> nth >> colon >> error;
      if (name == "new") {
        allocation_to_fail = nth;
      } else {
        const operation which = name == "read_file"               ? operation::read_file
                                : name == "write_file"            ? operation::write_file
                                : name == "get_current_directory" ? operation::get_current_directory
                                                                  : operation::malloc;
        platform::test_seam::fail_call(which, nth, static_cast<platform::DWORD>(error));
      }
    }
  }
  if (const char* command = std::getenv("KELVANE_TEST_BEFORE_COMPARE")) {
    plan_action(operation::read_open, 1, command);
  }
  for (const auto& [variable, which] : {std::pair{"KELVANE_TEST_BEFORE_OPEN", operation::read_open},
                                        std::pair{"KELVANE_TEST_BEFORE_READ", operation::read_file},
                                        std::pair{"KELVANE_TEST_BEFORE_ENTER", operation::enter_directory}}) {
    if (const char* planned = std::getenv(variable)) {
      char* command = nullptr;
      const unsigned long nth = std::strtoul(planned, &command, 10);
      plan_action(which, nth, command + 1);
    }
  }
  if (std::getenv("KELVANE_TEST_BY_COMPONENTS") != nullptr) platform::test_seam::open_by_components(true);
  if (std::getenv("KELVANE_TEST_READ_AHEAD") != nullptr) platform::test_seam::device_slow(true);
  if (const char* delay = std::getenv("KELVANE_TEST_READ_DELAY")) delay_reads(std::strtoul(delay, nullptr, 10));
  // The program's allocations are counted, not the plan's own.
  allocations = 0;
  failing_allocation = allocation_to_fail;
}

const bool planned = (plan_faults(), true);

}  // namespace

void* operator new(std::size_t size) {
  if (++allocations == failing_allocation) throw std::bad_alloc();
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

// GCC takes a replaced pair for a mismatched one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
#pragma GCC diagnostic pop
