// What the file services share on every system: the gathering of pieces
// into large writes, the temporary name, the folder of a path.
#include "platform/files.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

const char* const inuse = "in use by another run";

namespace {

thread_local size_t listplace = 0;

constexpr size_t namemost = 255;
constexpr std::string_view partsuffix = ".part";

// FNV-1a: short, and the same on every system and in every run.
std::uint64_t digestof(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

// The longest head of `name` of at most `most` bytes that ends between two
// UTF-8 sequences, so that the cut still reads as text.
std::string_view headof(std::string_view name, size_t most) {
  size_t end = most;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return name.substr(0, end);
}

}  // namespace

ScopedListPlace::ScopedListPlace(size_t place) : previous_(listplace) { listplace = place; }
ScopedListPlace::~ScopedListPlace() { listplace = previous_; }
size_t ScopedListPlace::current() { return listplace; }

bool GatheringFile::append(std::string_view piece, std::string* err) {
  appended_ += static_cast<std::int64_t>(piece.size());
  while (!piece.empty()) {
    size_t n = std::min(piece.size(), gathersize - held_.size());
    held_.append(piece.substr(0, n));
    piece.remove_prefix(n);
    if (held_.size() == gathersize && !flush(err)) return false;
  }
  return true;
}

bool GatheringFile::flush(std::string* err) {
  if (!failed_ && !held_.empty()) failed_ = !writeout(held_, &writeerror_);
  held_.clear();
  if (failed_) *err = writeerror_;
  return !failed_;
}

std::string temporarypath(const std::string& path) {
  size_t start = path.rfind(dirseparator) + 1;  // npos + 1: the whole text is the name
  std::string_view name = std::string_view(path).substr(start);
  if (name.size() + partsuffix.size() <= namemost) return path + std::string(partsuffix);
  char digest[17];
  std::snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(digestof(name)));
  std::string shortened = path.substr(0, start);
  shortened += headof(name, namemost - partsuffix.size() - 1 - 16);
  shortened += '~';
  shortened += digest;
  shortened += partsuffix;
  return shortened;
}

std::string folderof(const std::string& path) {
  size_t at = path.rfind(dirseparator);
  if (at == std::string::npos) return std::string(".") + dirseparator;
  return path.substr(0, at + 1);
}
