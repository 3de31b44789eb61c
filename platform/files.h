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
// A file being written front to back. Dropped before close(), it is
// closed, its failures unreported.
class WrittenFile {
 public:
  virtual ~WrittenFile() = default;
  virtual bool append(std::string_view data, std::string* err) = 0;
  virtual bool close(std::string* err) = 0;
};

// Makes `path` an empty file to be written (create or truncate, 0666);
// null on failure.
std::unique_ptr<WrittenFile> createfile(const std::string& path, std::string* err);
// Moves `from` onto `to`, replacing what stands there.
bool renamefile(const std::string& from, const std::string& to, std::string* err);
bool removefile(const std::string& path, std::string* err);
// Sets last-access and last-modification time of `path` to `unixseconds`.
bool settimes(const std::string& path, std::int64_t unixseconds, std::string* err);
