// The search handle both implementations of FindFirstFileW give: a listing
// read whole, handed out an entry at a time.
#include <algorithm>
#include <memory>

#include "platform/layer.h"

namespace platform {

// Hands out entries[next] and moves on. A name is cut to MAX_PATH - 1 units so that cFileName
// keeps room for its terminating zero.
bool next_listed(listed_search& search, WIN32_FIND_DATAW* data) {
  if (search.next >= search.entries.entries.size()) return false;
  const listed_entry& e = search.entries.entries[search.next++];
  data->dwFileAttributes = e.attributes;
  data->nFileSizeHigh = static_cast<DWORD>(e.size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(e.size);
  const std::size_t length = std::min<std::size_t>(e.name_length, MAX_PATH - 1);
  search.entries.name(e).copy(data->cFileName, length);
  data->cFileName[length] = 0;
  return true;
}

// The timed wait covers the listing itself. When list fails, the unique_ptr frees the search.
// Otherwise the wait is given the entry count, and the first entry goes into `data`.
HANDLE first_listed(const char16_t* pattern, WIN32_FIND_DATAW* data, bool (*list)(const char16_t*, listed_search&)) {
  waiting_on_files wait(wait_kind::list);
  auto found = std::make_unique<listed_search>();
  if (!list(pattern, *found)) return INVALID_HANDLE_VALUE;
  wait.listed(found->entries.entries.size());
  next_listed(*found, data);
  return found.release();
}

// Owning the search again frees it on return. A drive directory's search first tells the helper
// that its walk is done.
BOOL close_listed(HANDLE search) {
  const std::unique_ptr<listed_search> closed(static_cast<listed_search*>(search));
  if (!closed->walked.empty()) directory_walked(closed->walked);
  return TRUE;
}

}  // namespace platform
