#include "platform/layer.h"
#include "platform/posix/posix_layer.h"

namespace platform {

namespace {

constexpr char16_t ESCAPE_BASE = 0xF000;
constexpr char16_t RAW_BYTE_BASE = 0xDC00;

bool is_forbidden_in_name(char32_t c) {
  return (c >= 0x01 && c <= 0x1F) || c == '"' || c == '*' || c == ':' || c == '<' || c == '>' || c == '?' ||
         c == '\\' || c == '|';
}

// Length of the valid UTF-8 sequence at the start of bytes, and its code
// point; 0 when the first byte does not start one.
std::size_t decode_utf8(std::string_view bytes, char32_t& point) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(0);
  std::size_t length;
  char32_t min;
  if (lead < 0x80) {
    point = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, point = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, point = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, point = lead & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (bytes.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    point = (point << 6) | (byte(i) & 0x3F);
  }
  if (point < min || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
  return length;
}

// A character that stands for an escaped one: taken from disk as is, it
// would come back as the escaped byte, so its bytes are kept raw instead.
bool looks_escaped(char32_t point) {
  return point > ESCAPE_BASE && point < ESCAPE_BASE + 0x80 && is_forbidden_in_name(point - ESCAPE_BASE);
}

void append_utf16(std::u16string& out, char32_t point) {
  if (point >= 0x10000) {
    out += static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10));
    out += static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF));
  } else {
    out += static_cast<char16_t>(point);
  }
}

}  // namespace

std::u16string name_from_bytes(std::string_view bytes) {
  std::u16string name;
  name.reserve(bytes.size());
  append_name_from_bytes(name, bytes);
  return name;
}

void append_name_from_bytes(std::u16string& name, std::string_view bytes) {
  while (!bytes.empty()) {
    // Most names are ASCII that any Windows name can hold.
    const auto lead = static_cast<unsigned char>(bytes[0]);
    if (lead >= 0x20 && lead < 0x80 && !is_forbidden_in_name(lead)) {
      name += static_cast<char16_t>(lead);
      bytes.remove_prefix(1);
      continue;
    }
    char32_t point = 0;
    std::size_t length = decode_utf8(bytes, point);
    if (length == 0 || looks_escaped(point)) {
      if (length == 0) length = 1;
      for (std::size_t i = 0; i < length; ++i) {
        name += static_cast<char16_t>(RAW_BYTE_BASE + static_cast<unsigned char>(bytes[i]));
      }
    } else if (is_forbidden_in_name(point)) {
      name += static_cast<char16_t>(ESCAPE_BASE + point);
    } else {
      append_utf16(name, point);
    }
    bytes.remove_prefix(length);
  }
}

std::string bytes_from_name(std::u16string_view name) {
  std::string bytes;
  bytes.reserve(name.size());
  append_name_bytes(bytes, name);
  return bytes;
}

void append_name_bytes(std::string& bytes, std::u16string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char16_t unit = name[i];
    if (unit < 0x80) {
      i += append_ascii(bytes, name.substr(i)) - 1;
    } else if (unit >= RAW_BYTE_BASE + 0x80 && unit <= RAW_BYTE_BASE + 0xFF) {
      bytes += static_cast<char>(unit - RAW_BYTE_BASE);
    } else if (unit > ESCAPE_BASE && unit < ESCAPE_BASE + 0x80 && is_forbidden_in_name(unit - ESCAPE_BASE)) {
      bytes += static_cast<char>(unit - ESCAPE_BASE);
    } else {
      const bool pair = is_surrogate_pair(name, i);
      append_utf8(bytes, name.substr(i, pair ? 2 : 1));
      if (pair) ++i;
    }
  }
}

namespace {

bool is_separator(char16_t unit) { return unit == u'\\' || unit == u'/'; }

// The components of a path as bytes, joined by "/", one name at a time.
void append_components(std::string& out, std::u16string_view path) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && !is_separator(path[i])) continue;
    append_name_bytes(out, path.substr(start, i - start));
    if (i < path.size()) out += '/';
    start = i + 1;
  }
}

}  // namespace

// Every file opened has its path made into bytes, and most paths are plain
// ASCII: one unit is one byte, a separator "/", in one pass. From the first
// unit that is not, the rest is made name by name.
void append_path_bytes(std::string& out, std::u16string_view path) {
  const std::size_t at = out.size();
  out.resize(at + path.size());
  char* bytes = out.data() + at;
  std::size_t i = 0;
  for (; i < path.size() && path[i] < 0x80; ++i) bytes[i] = is_separator(path[i]) ? '/' : static_cast<char>(path[i]);
  if (i == path.size()) return;
  out.resize(at + i);
  append_components(out, path.substr(i));
}

std::optional<std::string> posix_path(std::u16string_view path) {
  std::string out;
  out.reserve(path.size() + 64);
  if (path.size() >= 2 && path[1] == u':') {
    const std::string* root = drive_root(path[0]);
    if (root == nullptr) return std::nullopt;
    out = *root;
    path.remove_prefix(2);
    if (path.empty() || (path[0] != u'\\' && path[0] != u'/')) out += '/';
  }
  append_path_bytes(out, path);
  return out;
}

std::u16string windows_path(std::string_view path) {
  std::u16string out;
  std::size_t best = std::string_view::npos;
  for (char16_t letter = u'A'; letter <= u'Z'; ++letter) {
    const std::string* root = drive_root(letter);
    if (root == nullptr || path.compare(0, root->size(), *root) != 0) continue;
    if (path.size() > root->size() && path[root->size()] != '/') continue;
    if (best == std::string_view::npos || root->size() > best) {
      best = root->size();
      out = std::u16string{letter, u':'};
    }
  }
  if (best != std::string_view::npos) path.remove_prefix(best);
  if (path.empty()) path = "/";
  while (!path.empty()) {
    // Every name follows a slash.
    path.remove_prefix(1);
    const std::size_t cut = path.find('/');
    out += u'\\';
    out += name_from_bytes(path.substr(0, cut));
    if (cut == std::string_view::npos) break;
    path.remove_prefix(cut);
  }
  return out;
}

}  // namespace platform
