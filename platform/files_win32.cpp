// The file services on the wide-character API, so that a path holding any
// Unicode text (an account name in Cyrillic, say) names the same file the
// console user typed.
#include <windows.h>

#include <utility>

#include "platform/files.h"
#include "platform/widetext_win32.h"

// Makes folders, writes, renames and removes files and sets their times through Win32 calls, each
// path passing through `widened` first. A failing call leaves its cause in the thread's last
// error, which `failed` turns into the text in *err, so nothing that may change that code should
// come between the two. `createfile` hands out a `Win32File` that owns its handle: the caller
// appends, then calls `close` to learn whether closing worked. `settimes` opens a handle of its
// own from the path.
const char dirseparator = '\\';

namespace {

bool failed(const char* operation, const std::string& path, std::string* err) {
  // Read before the strings are built, as their allocations could change the last error.
  DWORD code = GetLastError();
  *err = std::string(operation) + " " + path + ": " + systemmessage(code);
  return false;
}

bool isseparator(char c) { return c == '\\' || c == '/'; }

bool isdirectory(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Owns the handle; the destructor closes it when `close` was not called, but has no way to report
// a failure.
class Win32File : public WrittenFile {
 public:
  Win32File(HANDLE file, std::string path) : file_(file), path_(std::move(path)) {}
  ~Win32File() override {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  }

  bool append(std::string_view data, std::string* err) override {
    while (!data.empty()) {
      // WriteFile counts in 32 bits, so larger data goes in pieces: 2.5 GiB is offered as 1, 1 and
      // 0.5 GiB.
      DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
      DWORD written = 0;
      if (!WriteFile(file_, data.data(), chunk, &written, nullptr)) return failed("write", path_, err);
      data.remove_prefix(written);
    }
    return true;
  }

  bool close(std::string* err) override {
    HANDLE file = file_;
    // Cleared before closing, so the destructor won't close the handle again even when CloseHandle
    // fails.
    file_ = INVALID_HANDLE_VALUE;
    return CloseHandle(file) || failed("close", path_, err);
  }

 private:
  HANDLE file_;
  std::string path_;
};

// 100-nanosecond steps since 1601-01-01 UTC.
bool tofiletime(std::int64_t unixseconds, FILETIME* out) {
  constexpr std::int64_t from1601 = 11644473600;
  // The largest time whose sum with `from1601` can still be multiplied by 10000000 without
  // overflow. Unix time 0 gives 116444736000000000 steps.
  constexpr std::int64_t limit = INT64_MAX / 10000000 - from1601;
  if (unixseconds < -from1601 || unixseconds > limit) return false;
  auto steps = static_cast<std::uint64_t>((unixseconds + from1601) * 10000000);
  out->dwLowDateTime = static_cast<DWORD>(steps);
  out->dwHighDateTime = static_cast<DWORD>(steps >> 32);
  return true;
}

}  // namespace

bool makedirs(const std::string& path, std::string* err) {
  // Each parent in turn; one that exists, or a drive or share that cannot
  // be made, just fails here.
  for (size_t at = 1; at < path.size(); ++at) {
    // A run of separators counts once: `C:\a\\b` tries `C:` and `C:\a` here, and the whole path
    // below.
    if (isseparator(path[at]) && !isseparator(path[at - 1])) {
      CreateDirectoryW(widened(path.substr(0, at)).c_str(), nullptr);
    }
  }
  std::wstring whole = widened(path);
  if (CreateDirectoryW(whole.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) {
    if (isdirectory(whole)) return true;
    // `isdirectory` may have changed the last error, which `failed` reads next.
    SetLastError(ERROR_ALREADY_EXISTS);
  }
  return failed("mkdir", path, err);
}

bool pathexists(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  return GetFileAttributesExW(widened(path).c_str(), GetFileExInfoStandard, &data) != 0;
}

std::unique_ptr<WrittenFile> createfile(const std::string& path, std::string* err) {
  // CREATE_ALWAYS empties a file that exists; others may read it meanwhile, but not write or
  // delete it.
  HANDLE file = CreateFileW(widened(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    failed("open", path, err);
    return nullptr;
  }
  return std::make_unique<Win32File>(file, path);
}

bool renamefile(const std::string& from, const std::string& to, std::string* err) {
  // Without MOVEFILE_COPY_ALLOWED, a move to another volume fails rather than becoming a copy.
  if (MoveFileExW(widened(from).c_str(), widened(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  return failed("rename", from, err);
}

bool removefile(const std::string& path, std::string* err) {
  if (DeleteFileW(widened(path).c_str())) return true;
  return failed("remove", path, err);
}

bool settimes(const std::string& path, std::int64_t unixseconds, std::string* err) {
  FILETIME when;
  if (!tofiletime(unixseconds, &when)) {
    // `tofiletime` makes no system call, so the cause is set by hand.
    SetLastError(ERROR_INVALID_PARAMETER);
    return failed("chtimes", path, err);
  }
  // Backup semantics let a directory be opened too, as utimensat allows.
  HANDLE file = CreateFileW(widened(path).c_str(), FILE_WRITE_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return failed("chtimes", path, err);
  // The creation time (null) stays as it is.
  bool ok = SetFileTime(file, nullptr, &when, &when);
  // Before CloseHandle, which could replace the error.
  if (!ok) failed("chtimes", path, err);
  CloseHandle(file);
  return ok;
}
