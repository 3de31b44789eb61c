// The file services on the wide-character API, so that a path holding any
// Unicode text (an account name in Cyrillic, say) names the same file the
// console user typed. Every path reaches the system in its long form
// ("\\?\" before the absolute path), so that a folder deeper than 260
// characters works too.
#include "platform/files.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/files.h"
#include "platform/win32/widetext.h"

const char dirseparator = '\\';

namespace {

std::atomic<int> underway{0};

// Counts a keep under way while it stands.
class Underway {
 public:
  Underway() { ++underway; }
  ~Underway() { --underway; }
  Underway(const Underway&) = delete;
  Underway& operator=(const Underway&) = delete;
};

bool failed(const char* operation, const std::string& path, std::string* err) {
  DWORD code = GetLastError();
  *err = std::string(operation) + " " + path + ": " + systemmessage(code);
  return false;
}

bool inusefailure(const std::string& path, std::string* err) {
  *err = "open " + path + ": " + inuse;
  return false;
}

bool isseparator(char c) { return c == '\\' || c == '/'; }

// `path` made absolute against the current folder (GetFullPathNameW also
// turns "/" into "\" and resolves "." and ".."), in the long form that
// passes no length limit: "\\?\C:\..." or "\\?\UNC\server\share\...".
std::wstring longpath(const std::string& path) {
  std::wstring wide = widened(path);
  DWORD need = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (need == 0) return wide;
  std::wstring full(need, L'\0');
  DWORD got = GetFullPathNameW(wide.c_str(), need, full.data(), nullptr);
  if (got == 0 || got >= need) return wide;
  full.resize(got);
  if (full.rfind(L"\\\\?\\", 0) == 0 || full.rfind(L"\\\\.\\", 0) == 0) return full;
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

bool isdirectory(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Removes what stands under the temporary name: a leftover of a killed run
// goes; a file a live run has open (without sharing) stays. A reparse point
// is removed itself, never followed.
bool clearaway(const std::wstring& temp, const std::string& path, std::string* err) {
  DWORD attributes = GetFileAttributesW(temp.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return GetLastError() == ERROR_FILE_NOT_FOUND || failed("open", path, err);
  }
  bool removed =
      (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(temp.c_str()) : DeleteFileW(temp.c_str());
  if (removed || GetLastError() == ERROR_FILE_NOT_FOUND) return true;
  if (GetLastError() == ERROR_SHARING_VIOLATION) return inusefailure(path, err);
  return failed("open", path, err);
}

// 100-nanosecond steps since 1601-01-01 UTC.
bool tofiletime(std::int64_t unixseconds, FILETIME* out) {
  constexpr std::int64_t from1601 = 11644473600;
  constexpr std::int64_t limit = INT64_MAX / 10000000 - from1601;
  if (unixseconds < -from1601 || unixseconds > limit) return false;
  auto steps = static_cast<std::uint64_t>((unixseconds + from1601) * 10000000);
  out->dwLowDateTime = static_cast<DWORD>(steps);
  out->dwHighDateTime = static_cast<DWORD>(steps >> 32);
  return true;
}

// Writes the whole of `bytes` at the end of `file`, the file that is to
// become `path`.
bool writeall(HANDLE file, std::string_view bytes, const std::string& path, std::string* err) {
  while (!bytes.empty()) {
    DWORD written = 0;
    bool wrote = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    if (wrote && written == 0) SetLastError(ERROR_WRITE_FAULT);  // no progress: not worth a loop
    if (!wrote || written == 0) return failed("write", path, err);
    bytes.remove_prefix(written);
  }
  return true;
}

// The last file given its final name, for syncnames to flush. The only
// state of the service that several threads touch: the fetching threads
// keep files, the run's thread renames and syncs.
class LastNamed {
 public:
  void set(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    path_ = path;
  }
  // The name, and none after it.
  std::string take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(path_, {});
  }

 private:
  std::mutex mutex_;
  std::string path_;  // guarded by mutex_
};

// The file is held open without sharing from its making to its rename or
// removal: no other run can open, remove or rename it meanwhile.
class Win32ReplacingFile : public GatheringFile {
 public:
  Win32ReplacingFile(HANDLE file, std::string path, LastNamed* lastnamed, const SyncFault* fault)
      : file_(file), path_(std::move(path)), lastnamed_(lastnamed), fault_(fault) {}
  ~Win32ReplacingFile() override {
    if (file_ == INVALID_HANDLE_VALUE) return;
    FILE_DISPOSITION_INFO remove{TRUE};
    SetFileInformationByHandle(file_, FileDispositionInfo, &remove, sizeof remove);
    CloseHandle(file_);
  }

  // After the last write, which would set the last-write time of its own.
  bool settimes(std::int64_t unixseconds, std::string* err) override {
    if (!flush(err)) return false;
    FILETIME when;
    if (!tofiletime(unixseconds, &when)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return failed("chtimes", path_, err);
    }
    // The creation time (null) stays as it is.
    return SetFileTime(file_, nullptr, &when, &when) || failed("chtimes", path_, err);
  }

  // On the disk first (FlushFileBuffers: bytes, size and times), then
  // renamed through the open handle, so that the file is never unheld, and
  // flushed once more, which writes the file system's log up to the file's
  // last change, the rename among them: the name is on the disk when keep
  // returns. A close that fails (a write that failed late) takes the final
  // name away again.
  bool keep(std::string* err) override {
    Underway counted;
    if (!flush(err)) return false;
    if (int error = *fault_ ? (*fault_)({path_}) : 0; error != 0) {
      *err = "sync " + path_ + ": " + std::strerror(error);
      return false;
    }
    if (!FlushFileBuffers(file_)) return failed("sync", path_, err);
    if (!renameonto(file_, longpath(path_))) return failed("rename", path_, err);
    bool synced = FlushFileBuffers(file_) || failed("sync", path_, err);
    HANDLE file = std::exchange(file_, INVALID_HANDLE_VALUE);
    if (!CloseHandle(file) && synced) synced = failed("close", path_, err);
    if (!synced) {
      DeleteFileW(longpath(path_).c_str());
      return false;
    }
    lastnamed_->set(path_);
    return true;
  }

 private:
  bool writeout(std::string_view bytes, std::string* err) override {
    return writeall(file_, bytes, path_, err);
  }

  static bool renameonto(HANDLE file, const std::wstring& target) {
    std::string room(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t), '\0');
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(room.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    target.copy(info->FileName, target.size());
    return SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(room.size()));
  }

  HANDLE file_;
  std::string path_;
  LastNamed* lastnamed_;  // told of the final name once given; shared with the other files
  const SyncFault* fault_;
};

// Puts the bytes and times of the file, or the entries of the folder, at
// `path` (in its long form) on the disk; `shown` is the path the user knows,
// `opening` the operation named when it cannot be opened.
bool flushed(const std::wstring& path, const std::string& shown, const char* opening, std::string* err) {
  HANDLE h =
      CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return failed(opening, shown, err);
  bool done = FlushFileBuffers(h) || failed("sync", shown, err);
  CloseHandle(h);
  return done;
}

class Win32Files final : public Files {
 public:
  explicit Win32Files(SyncFault fault) : fault_(std::move(fault)) {}

  bool makedirs(const std::string& path, std::string* err) override;
  Presence presence(const std::string& path) override;
  std::unique_ptr<ReplacingFile> replacefile(const std::string& path, std::string* err) override;
  void retire(const std::string& path) override;
  SmallRead readsmall(const std::string& path, size_t most, std::string* bytes, std::string* err) override;
  bool replacedurably(const std::string& path, std::string_view bytes, std::string* err) override;
  bool clearable(const std::string& path) override;
  void settle(std::vector<LostFile>* lost) override;
  bool syncnames(std::vector<std::string>* lost, std::string* err) override;

 private:
  bool isregularfile(const std::string& path);
  // Moves `from` onto `to`, written through, `from`'s bytes and times on
  // the disk first, so that `to` never names less.
  bool renamefile(const std::string& from, const std::string& to, std::string* err);
  bool removefile(const std::string& path, std::string* err);

  // Read by every file's keep, on any thread; never changed.
  const SyncFault fault_;
  // The files' threads tell it of the names they give: it holds its own lock.
  LastNamed lastnamed_;
  // The run's thread makes folders, sets copies aside and settles; an
  // interrupt's syncnames runs on a thread of its own meanwhile.
  std::mutex mutex_;
  // The folders syncnames puts on the disk, each ending in the separator.
  std::set<std::string> unsynced_;                            // guarded by mutex_
  std::vector<std::pair<std::string, std::string>> retired_;  // guarded by mutex_; path, earlier copy
};

bool Win32Files::makedirs(const std::string& path, std::string* err) {
  auto unsynced = [this](const std::string& dir) {
    std::lock_guard<std::mutex> lock(mutex_);
    unsynced_.insert(folderof(dir));
  };
  // Each parent in turn; one that exists, or a drive or share that cannot
  // be made, just fails here.
  for (size_t at = 1; at < path.size(); ++at) {
    if (isseparator(path[at]) && !isseparator(path[at - 1])) {
      std::string dir = path.substr(0, at);
      if (CreateDirectoryW(longpath(dir).c_str(), nullptr)) unsynced(dir);
    }
  }
  std::wstring whole = longpath(path);
  bool made = CreateDirectoryW(whole.c_str(), nullptr);
  if (made) unsynced(path);
  if (made || GetLastError() == ERROR_ALREADY_EXISTS) {
    if (isdirectory(whole)) return true;
    SetLastError(ERROR_ALREADY_EXISTS);
  }
  return failed("mkdir", path, err);
}

// Each kept file is on the disk when kept: nothing waits.
Presence Win32Files::presence(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  bool there = GetFileAttributesExW(longpath(path).c_str(), GetFileExInfoStandard, &data) != 0;
  return there ? Presence::ondisk : Presence::absent;
}

bool Win32Files::isregularfile(const std::string& path) {
  DWORD attributes = GetFileAttributesW(longpath(path).c_str());
  constexpr DWORD other = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & other);
}

// Write-through: the move is on the disk when it returns.
bool Win32Files::renamefile(const std::string& from, const std::string& to, std::string* err) {
  std::wstring source = longpath(from);
  if (!flushed(source, from, "rename", err)) return false;
  constexpr DWORD how = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  if (!MoveFileExW(source.c_str(), longpath(to).c_str(), how)) return failed("rename", from, err);
  lastnamed_.set(to);
  return true;
}

bool Win32Files::removefile(const std::string& path, std::string* err) {
  if (DeleteFileW(longpath(path).c_str())) return true;
  return failed("remove", path, err);
}

std::unique_ptr<ReplacingFile> Win32Files::replacefile(const std::string& path, std::string* err) {
  std::wstring temp = longpath(temporarypath(path));
  // A second try covers a leftover cleared away; a third, a run that made
  // its own file in the moment between.
  for (int attempt = 0; attempt < 3; ++attempt) {
    HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file != INVALID_HANDLE_VALUE)
      return std::make_unique<Win32ReplacingFile>(file, path, &lastnamed_, &fault_);
    DWORD code = GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
      failed("open", path, err);
      return nullptr;
    }
    if (!clearaway(temp, path, err)) return nullptr;
  }
  inusefailure(path, err);
  return nullptr;
}

// An earlier copy is set aside, not deleted, so that a failed fetch does
// not lose it; anything else there is deleted as a file is.
void Win32Files::retire(const std::string& path) {
  std::string aside = path + ".old", ignored;
  if (isregularfile(path)) {
    renamefile(path, aside, &ignored);
  } else {
    removefile(path, &ignored);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  retired_.push_back({path, aside});
}

// A missing folder, or a name that no file can have, is nothing standing
// there, as on POSIX.
SmallRead Win32Files::readsmall(const std::string& path, size_t most, std::string* bytes, std::string* err) {
  HANDLE file = CreateFileW(longpath(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME ||
        code == ERROR_DIRECTORY) {
      return SmallRead::absent;
    }
    failed("read", path, err);
    return SmallRead::failed;
  }
  bytes->clear();
  bool read = true;
  char piece[4096];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, piece, sizeof piece, &got, nullptr)) {
      read = failed("read", path, err);
      break;
    }
    if (got == 0) break;
    if (bytes->size() + got > most) {
      *err = "read " + path + ": longer than " + std::to_string(most) + " bytes";
      read = false;
      break;
    }
    bytes->append(piece, got);
  }
  CloseHandle(file);
  return read ? SmallRead::whole : SmallRead::failed;
}

// Written through and flushed, then moved over the earlier file by a
// write-through move; the flush of the new name puts the move on the disk
// where a write-through move is not honoured (Wine), as syncnames does.
// Counted as a keep under way, which the console handler lets end.
bool Win32Files::replacedurably(const std::string& path, std::string_view bytes, std::string* err) {
  Underway counted;
  std::wstring temp = longpath(temporarypath(path));
  HANDLE file = INVALID_HANDLE_VALUE;
  // A second try covers a leftover cleared away; a third, a run that made
  // its own file in the moment between.
  for (int attempt = 0; attempt < 3 && file == INVALID_HANDLE_VALUE; ++attempt) {
    file =
        CreateFileW(temp.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file != INVALID_HANDLE_VALUE) break;
    DWORD code = GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) return failed("open", path, err);
    if (!clearaway(temp, path, err)) return false;
  }
  if (file == INVALID_HANDLE_VALUE) return inusefailure(path, err);
  bool written = writeall(file, bytes, path, err) && (FlushFileBuffers(file) || failed("sync", path, err));
  if (!CloseHandle(file) && written) written = failed("close", path, err);
  constexpr DWORD how = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  if (!written || !MoveFileExW(temp.c_str(), longpath(path).c_str(), how)) {
    if (written) failed("rename", path, err);
    DeleteFileW(temp.c_str());
    return false;
  }
  return flushed(longpath(path), path, "sync", err);
}

// As retire does: nothing there, or anything but a folder (a link to one
// included, which DeleteFileW does not remove either). Where the answer
// cannot be had, something may stand.
bool Win32Files::clearable(const std::string& path) {
  DWORD attributes = GetFileAttributesW(longpath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD code = GetLastError();
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
  }
  return !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Each kept file is on the disk when keep returns: nothing waits, and an
// earlier copy goes or comes back at once.
void Win32Files::settle(std::vector<LostFile>*) {
  std::vector<std::pair<std::string, std::string>> retired;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    retired.swap(retired_);
  }
  std::string ignored;
  for (const auto& [path, aside] : retired) {
    if (pathexists(path)) {
      removefile(aside, &ignored);
    } else {
      renamefile(aside, path, &ignored);
    }
  }
}

// Renames are written through; what is left are the entries of the folders
// the run made. Where a write-through rename is not honoured (a system
// that maps renames onto a POSIX file system, as Wine does, and flushes no
// folder), a flush of the last file named forces the file system's journal,
// which holds every rename before it; that file may be gone since.
bool Win32Files::syncnames(std::vector<std::string>*, std::string* err) {
  settle(nullptr);
  bool synced = true;
  std::string failure;
  std::string last = lastnamed_.take();
  if (!last.empty() && pathexists(last) && !flushed(longpath(last), last, "sync", &failure)) {
    synced = false;
    *err = failure;
  }
  std::set<std::string> dirs;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    dirs.swap(unsynced_);
  }
  for (const std::string& dir : dirs) {
    if (!flushed(longpath(dir), dir, "sync", &failure) && synced) {
      synced = false;
      *err = failure;
    }
  }
  return synced;
}

}  // namespace

int keepsunderway() { return underway.load(); }

std::unique_ptr<Files> systemfiles(SyncFault fault) { return std::make_unique<Win32Files>(std::move(fault)); }

std::unique_ptr<Files> namedfiles(SyncFault fault) { return systemfiles(std::move(fault)); }
