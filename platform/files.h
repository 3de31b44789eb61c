// The file-system services of the tool. Each answers with a result and, on
// failure, a text "operation path: cause" in *err.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// The separator in the export directory text.
extern const char dirseparator;

// Makes `path` with any missing parent (bits 0777); an existing one is fine.
bool makedirs(const std::string& path, std::string* err);
// Whether a status query of `path` succeeds, whatever stands there.
bool pathexists(const std::string& path);
// Whether a regular file stands at `path` itself (a link is not followed).
bool isregularfile(const std::string& path);
// Moves `from` onto `to`, replacing what stands there.
bool renamefile(const std::string& from, const std::string& to, std::string* err);
bool removefile(const std::string& path, std::string* err);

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

// The text of the error when another live run is writing the same file.
extern const char* const inuse;

// Starts the file that is to become `path` (0666 as the file-creation mask
// allows), under temporarypath(path). What stands under the temporary name
// is removed first, unless another live run holds it (then null, with
// "open PATH: in use by another run"); the file is made new and exclusively,
// never through a link. Null on failure.
std::unique_ptr<ReplacingFile> replacefile(const std::string& path, std::string* err);

// The temporary name beside `path`: its name with ".part" after it, or, where
// that would pass the 255 bytes a file name may hold, a cut of the name, "~",
// a digest of the whole name and ".part". Derived from the final name alone,
// so that a later run finds a leftover and replaces it.
std::string temporarypath(const std::string& path);
