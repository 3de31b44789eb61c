#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix/syncbatch.h"

const char dirseparator = '/';

namespace {

bool failed(const char* operation, const std::string& path, std::string* err) {
  *err = errortext(operation, path, errno);
  return false;
}

bool inusefailure(const std::string& path, std::string* err) {
  *err = "open " + path + ": " + inuse;
  return false;
}

// Whether `fd`, opened by the name `path`, is still the file under it.
bool stillat(int fd, const std::string& path) {
  struct stat held, named;
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

// Whether the file made as `fd` still has a name: a run that found it a
// leftover may have removed it between its making and its locking. Runs
// only ever remove or rename a temporary file they hold locked, so one
// still linked is still under its temporary name, and the descriptor
// tells that without a walk of the folder.
bool stilllinked(int fd) {
  struct stat held;
  return ::fstat(fd, &held) == 0 && held.st_nlink > 0;
}

// Removes what stands under the temporary name `temp`: a leftover of a
// killed run holds no lock and goes; one that a live run holds stays. A
// link is removed itself, never followed.
bool clearaway(const std::string& temp, const std::string& path, std::string* err) {
  struct stat st;
  if (::lstat(temp.c_str(), &st) != 0) return errno == ENOENT || failed("open", path, err);
  if (S_ISDIR(st.st_mode)) return ::rmdir(temp.c_str()) == 0 || failed("open", path, err);
  if (!S_ISREG(st.st_mode))
    return ::unlink(temp.c_str()) == 0 || errno == ENOENT || failed("open", path, err);
  int fd = ::open(temp.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || failed("open", path, err);
  bool ok = true;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ok = errno == EWOULDBLOCK ? inusefailure(path, err) : failed("open", path, err);
  } else if (stillat(fd, temp) && ::unlink(temp.c_str()) != 0 && errno != ENOENT) {
    ok = failed("open", path, err);
  }
  ::close(fd);
  return ok;
}

// Makes `temp` anew and locks it; -1 with *err set when that cannot be
// done, -2 when something stood there (cleared away, so worth one more try).
int makelocked(const std::string& temp, const std::string& path, std::string* err) {
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return clearaway(temp, path, err) ? -2 : -1;
    failed("open", path, err);
    return -1;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && stilllinked(fd)) return fd;
  ::close(fd);
  return -2;
}

#ifdef O_TMPFILE
constexpr int namelessflag = O_TMPFILE;
#else
constexpr int namelessflag = 0;  // the system makes no files without a name
#endif

// Makes the file that is to become `path` with no name, in its folder:
// nothing for a kill to leave, and no name to make and then move away.
// -1 with *err set when that cannot be done, -2 when the file system
// makes no such files.
int makenameless(const std::string& path, std::string* err) {
  int fd = ::open(folderof(path).c_str(), namelessflag | O_WRONLY | O_CLOEXEC, 0666);
  if (fd >= 0) return fd;
  if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return -2;
  failed("open", path, err);
  return -1;
}

// Whether a file made with no name in the folder of `path` can be linked
// there (the link goes through /proc, which a sandbox may not show): a
// probe is linked under `temp`, free, and removed. A name taken meanwhile
// shows the link got as far as the name.
bool linkable(const std::string& path, const std::string& temp) {
  std::string ignored;
  int fd = makenameless(path, &ignored);
  if (fd < 0) return false;
  int error = linkinto(fd, temp);
  if (error == 0) ::unlink(temp.c_str());
  ::close(fd);
  return error == 0 || error == EEXIST;
}

// Whether no file can be made in `folder` for a cause that a wait does not
// change: it, or the nearest folder above it that stands where it does
// not, is on a read-only file system or not ours to write, or a file
// stands where a folder should. Asked once a file could not be made there.
bool cannotwrite(std::string folder) {
  for (;;) {
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return false;
    if (errno == EROFS || errno == EACCES || errno == EPERM || errno == ENOTDIR) return true;
    if (errno != ENOENT || folder.size() < 2) return false;
    std::string parent = folderof(folder.substr(0, folder.size() - 1));
    if (parent == folder) return false;
    folder = parent;
  }
}

// Writes the whole of `bytes` at the end of `fd`, the file that is to
// become `path`.
bool writeall(int fd, std::string_view bytes, const std::string& path, std::string* err) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;  // no progress on a regular file: not worth a loop
    if (n <= 0) return failed("write", path, err);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

class PosixReplacingFile : public GatheringFile {
 public:
  // `nameless`: made with no name; `temp` is then the name it takes should
  // the final one be taken when it is linked.
  PosixReplacingFile(int fd, std::string temp, std::string path, bool nameless, SyncBatch* batch)
      : fd_(fd),
        temp_(std::move(temp)),
        path_(std::move(path)),
        nameless_(nameless),
        place_(ScopedListPlace::current()),
        batch_(batch) {}
  // Dropped unkept: its temporary file goes.
  ~PosixReplacingFile() override {
    if (fd_ >= 0) dropheld(fd_, temp_, nameless_);
  }

  // After the last write, which would set the times of its own.
  bool settimes(std::int64_t unixseconds, std::string* err) override {
    if (!flush(err)) return false;
    timespec times[2] = {{static_cast<time_t>(unixseconds), 0}, {static_cast<time_t>(unixseconds), 0}};
    return ::futimens(fd_, times) == 0 || failed("chtimes", path_, err);
  }

  // Handed to the batch, which puts it on the disk with others, bytes,
  // size and times (a sync of the file system or fsync, never fdatasync,
  // which could leave a whole photo with the write's times), and renames
  // it only then.
  bool keep(std::string* err) override {
    if (!flush(err)) return false;
    batch_->add(std::exchange(fd_, -1), temp_, path_, size(), nameless_, place_);
    return true;
  }

 private:
  bool writeout(std::string_view bytes, std::string* err) override {
    return writeall(fd_, bytes, path_, err);
  }

  int fd_;
  std::string temp_, path_;
  bool nameless_;
  size_t place_;
  SyncBatch* batch_;
};

// Of the file alone when it is alone, else of the file system that holds
// them all (the export folder's).
int syncbatch(int fd, const std::vector<std::string>& paths) {
  int done = paths.size() == 1 ? ::fsync(fd) : ::syncfs(fd);
  return done == 0 ? 0 : errno;
}

class PosixFiles final : public Files {
 public:
  PosixFiles(SyncFault fault, bool named)
      : form_(named || namelessflag == 0 ? Form::named : Form::untried),
        batch_([fault = std::move(fault)](int fd, const std::vector<std::string>& paths) {
          int error = fault ? fault(paths) : 0;
          return error != 0 ? error : syncbatch(fd, paths);
        }) {}

  bool makedirs(const std::string& path, std::string* err) override;
  Presence presence(const std::string& path) override;
  std::unique_ptr<ReplacingFile> replacefile(const std::string& path, std::string* err) override;
  void retire(const std::string& path) override;
  bool clearable(const std::string& path) override;
  SmallRead readsmall(const std::string& path, size_t most, std::string* bytes, std::string* err) override;
  bool replacedurably(const std::string& path, std::string_view bytes, std::string* err) override;
  void settle(std::vector<LostFile>* lost) override { batch_.settle(lost); }
  bool syncnames(std::vector<std::string>* lost, std::string* err) override;
  int unwritable() override { return unwritable_; }

 private:
  std::unique_ptr<ReplacingFile> startfile(const std::string& path, std::string* err);
  bool renamefile(const std::string& from, const std::string& to, std::string* err);

  void unsynced(const std::string& dir);

  // The folders syncnames puts on the disk, each ending in the separator
  // ("./u/"), as the paths are formed. An interrupt's syncnames runs while
  // the run may still make folders and set copies aside.
  std::mutex unsyncedmutex_;
  std::set<std::string> unsynced_;  // guarded by unsyncedmutex_
  // Whether files are made with no name, to be linked into place: tried
  // with the first file, kept while the file system makes such files.
  enum class Form { untried, nameless, named };
  std::atomic<Form> form_;
  std::atomic<int> unwritable_{0};
  SyncBatch batch_;  // last: its thread goes first
};

void PosixFiles::unsynced(const std::string& dir) {
  std::lock_guard<std::mutex> lock(unsyncedmutex_);
  unsynced_.insert(dir);
}

bool PosixFiles::makedirs(const std::string& path, std::string* err) {
  // Each folder made has its entry in its parent, which syncnames syncs.
  auto made = [&](const std::string& dir) {
    if (::mkdir(dir.c_str(), 0777) != 0) return false;
    unsynced(folderof(dir));
    return true;
  };
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    made(path.substr(0, at));
  }
  if (made(path) || errno == EEXIST) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
  }
  return failed("mkdir", path, err);
}

Presence PosixFiles::presence(const std::string& path) {
  if (batch_.waits(path)) return Presence::waiting;
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? Presence::ondisk : Presence::absent;
}

// Not synced first: the earlier copy under its new name holds just what
// its old name held (the tool named it only once it was on the disk), and
// a sync of a file already there still costs a flush of the disk's cache,
// one a page in a second run. A copy that takes its name back is synced
// first (putbackorremove).
bool PosixFiles::renamefile(const std::string& from, const std::string& to, std::string* err) {
  if (::rename(from.c_str(), to.c_str()) != 0) return failed("rename", from, err);
  unsynced(folderof(to));
  return true;
}

std::unique_ptr<ReplacingFile> PosixFiles::replacefile(const std::string& path, std::string* err) {
  std::unique_ptr<ReplacingFile> file = startfile(path, err);
  if (!file && cannotwrite(folderof(path))) ++unwritable_;
  return file;
}

std::unique_ptr<ReplacingFile> PosixFiles::startfile(const std::string& path, std::string* err) {
  std::string temp = temporarypath(path);
  batch_.watch(folderof(path));
  if (form_ != Form::named) {
    // What a run that wrote under the temporary name left there still goes.
    if (!clearaway(temp, path, err)) return nullptr;
    int fd = makenameless(path, err);
    if (fd == -1) return nullptr;
    if (fd >= 0 && form_ == Form::untried) form_ = linkable(path, temp) ? Form::nameless : Form::named;
    if (fd >= 0 && form_ == Form::nameless) {
      return std::make_unique<PosixReplacingFile>(fd, temp, path, true, &batch_);
    }
    if (fd >= 0) ::close(fd);
    form_ = Form::named;
  }
  // A second try covers a leftover cleared away; a third, a run that
  // cleared ours away as we made it.
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = makelocked(temp, path, err);
    if (fd >= 0) return std::make_unique<PosixReplacingFile>(fd, temp, path, false, &batch_);
    if (fd == -1) return nullptr;
  }
  inusefailure(path, err);
  return nullptr;
}

// An earlier copy is set aside, not deleted, so that a failed fetch does
// not lose it; anything else there is deleted as a file is.
void PosixFiles::retire(const std::string& path) {
  std::string aside = path + ".old", ignored;
  batch_.retire(path, aside);
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    renamefile(path, aside, &ignored);
  } else {
    ::unlink(path.c_str());
  }
}

// What stands is set aside by a rename in its folder, which a folder that
// cannot be written refuses (a read-only file system, say).
bool PosixFiles::clearable(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  return !S_ISDIR(st.st_mode) && ::access(folderof(path).c_str(), W_OK) == 0;
}

// Opened without waiting, so that a pipe or a device under the name holds
// nothing up; only a regular file is read.
SmallRead PosixFiles::readsmall(const std::string& path, size_t most, std::string* bytes, std::string* err) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG) return SmallRead::absent;
    failed("read", path, err);
    return SmallRead::failed;
  }
  struct stat st;
  bool read = ::fstat(fd, &st) == 0 || failed("read", path, err);
  if (read && !S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    read = failed("read", path, err);
  }
  bytes->clear();
  char piece[4096];
  while (read) {
    ssize_t n = ::read(fd, piece, sizeof piece);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) read = failed("read", path, err);
    if (n <= 0) break;
    if (bytes->size() + static_cast<size_t>(n) > most) {
      *err = "read " + path + ": longer than " + std::to_string(most) + " bytes";
      read = false;
    } else {
      bytes->append(piece, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return read ? SmallRead::whole : SmallRead::failed;
}

// Written under the temporary name, locked as replacefile's files are, so
// that two runs never write into one file; renamed while still held.
bool PosixFiles::replacedurably(const std::string& path, std::string_view bytes, std::string* err) {
  std::string temp = temporarypath(path);
  int fd = -2;
  for (int attempt = 0; attempt < 3 && fd == -2; ++attempt) fd = makelocked(temp, path, err);
  if (fd == -2) return inusefailure(path, err);
  if (fd < 0) return false;
  bool moved = writeall(fd, bytes, path, err) && (::fsync(fd) == 0 || failed("sync", path, err)) &&
               (::rename(temp.c_str(), path.c_str()) == 0 || failed("rename", path, err));
  if (!moved) {
    dropheld(fd, temp, false);
    return false;
  }
  ::close(fd);
  return syncfolder(folderof(path), err);
}

// The batch, settled first, has synced its folders; a failure there is
// the one reported.
bool PosixFiles::syncnames(std::vector<std::string>* lost, std::string* err) {
  std::string failure;
  batch_.settleall(lost, &failure);
  bool synced = failure.empty();
  if (!synced) *err = failure;
  std::set<std::string> dirs;
  {
    std::lock_guard<std::mutex> lock(unsyncedmutex_);
    dirs.swap(unsynced_);
  }
  for (const std::string& dir : dirs) {
    if (!syncfolder(dir, &failure) && synced) {
      synced = false;
      *err = failure;
    }
  }
  return synced;
}

}  // namespace

std::unique_ptr<Files> systemfiles(SyncFault fault) {
  return std::make_unique<PosixFiles>(std::move(fault), false);
}

std::unique_ptr<Files> namedfiles(SyncFault fault) {
  return std::make_unique<PosixFiles>(std::move(fault), true);
}
