// What the file services of Platform (platform/platform.h) hand out and
// share: the write-then-rename file, its temporary name, the separator.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The separator in the export directory text.
extern const char dirseparator;

// A file written under a temporary name beside its final one and moved
// onto the final name only when kept, so that a kill or a failed write
// never leaves a partial file where later runs would count it as got.
// While it is written it is locked, so that a second run over the same
// folder neither truncates, writes nor renames it. Dropped unkept, the
// temporary file is removed. Every error text names the final path, the
// one the user knows.
class ReplacingFile {
 public:
  virtual ~ReplacingFile() = default;
  // Adds `piece` at the end of what was written.
  virtual bool append(std::string_view piece, std::string* err) = 0;
  // Gives the file `unixseconds` as its last-access and last-modification
  // time (the creation time stays as it is).
  virtual bool settimes(std::int64_t unixseconds, std::string* err) = 0;
  // Closes the file and moves it onto the final name, replacing what stands
  // there. On failure the temporary file is removed.
  virtual bool keep(std::string* err) = 0;
  // Bytes appended so far.
  virtual std::int64_t size() const = 0;
};

// The part of a ReplacingFile that is the same on every system: pieces come
// as the network gives them, often 16 KiB or less, and are gathered and
// handed to the system in writes of `gathersize` bytes (one write of a
// 2 MiB body took about three times the system time of the same bytes in
// 128 KiB writes, in the kernel's copy into the page cache). A failed write
// stays failed, so that the file is never kept.
class GatheringFile : public ReplacingFile {
 public:
  static constexpr size_t gathersize = 128 << 10;

  GatheringFile() { held_.reserve(gathersize); }
  bool append(std::string_view piece, std::string* err) final;
  std::int64_t size() const final { return appended_; }

 protected:
  // Hands what is held to the system; settimes and keep call it first.
  bool flush(std::string* err);

 private:
  // Writes the whole of `bytes`, at most `gathersize` of them, at the end of
  // the file; false with *err set when that fails.
  virtual bool writeout(std::string_view bytes, std::string* err) = 0;

  std::string held_, writeerror_;
  bool failed_ = false;
  std::int64_t appended_ = 0;
};

// The text of the error when another live run is writing the same file.
extern const char* const inuse;

// The temporary name beside `path`: its name with ".part" after it, or, where
// that would pass the 255 bytes a file name may hold, a cut of the name, "~",
// a digest of the whole name and ".part". Derived from the final name alone,
// so that a later run finds a leftover and replaces it.
std::string temporarypath(const std::string& path);

// The folder part of `path`, up to and with its last separator ("./u/" of
// "./u/42.jpg"); "." and the separator when there is none.
std::string folderof(const std::string& path);
