#include <array>
#include <cstdlib>
#include <cstring>

#include "platform/layer.h"

namespace platform {

namespace {

// Every block carries its size in front of it, so that a block given back
// can be kept for the next request of that size: the comparisons take and
// give back the same few buffers for every pair, and the system would
// otherwise reclaim their pages each time and clear them again.
constexpr std::size_t HEADER = 16;

struct kept_block {
  std::size_t size = 0;
  void* raw = nullptr;
};

std::array<kept_block, 4> kept;

}  // namespace

void* malloc(std::size_t size) {
  DWORD ignored = 0;
  if (hooks::fails(hook_point::malloc, ignored)) return nullptr;
  for (kept_block& k : kept) {
    if (k.raw != nullptr && k.size == size) {
      void* raw = k.raw;
      k.raw = nullptr;
      return static_cast<char*>(raw) + HEADER;
    }
  }
  void* raw = std::malloc(size + HEADER);
  if (raw == nullptr) return nullptr;
  std::memcpy(raw, &size, sizeof size);
  return static_cast<char*>(raw) + HEADER;
}

void free(void* block) {
  if (block == nullptr) return;
  void* raw = static_cast<char*>(block) - HEADER;
  std::size_t size = 0;
  std::memcpy(&size, raw, sizeof size);
  for (kept_block& k : kept) {
    if (k.raw == nullptr) {
      k = kept_block{size, raw};
      return;
    }
  }
  std::free(raw);
}

int memcmp(const void* a, const void* b, std::size_t size) { return std::memcmp(a, b, size); }

}  // namespace platform
