#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/files.h"
#include "platform/platform.h"
#include "platform/window_posix.h"

const char dirseparator = '/';

namespace {

bool failed(const char* operation, const std::string& path, std::string* err) {
  *err = std::string(operation) + " " + path + ": " + std::strerror(errno);
  return false;
}

bool inusefailure(const std::string& path, std::string* err) {
  *err = "open " + path + ": " + inuse;
  return false;
}

// Whether `fd` is still the file under `path`: a run that found it a
// leftover may have removed it between its making and its locking.
bool stillat(int fd, const std::string& path) {
  struct stat held, named;
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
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
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && stillat(fd, temp)) return fd;
  ::close(fd);
  return -2;
}

class PosixReplacingFile : public GatheringFile {
 public:
  PosixReplacingFile(int fd, std::string temp, std::string path, Window* window)
      : fd_(fd), temp_(std::move(temp)), path_(std::move(path)), window_(window) {}
  // Removed while still locked, so that no other run takes it for a leftover.
  ~PosixReplacingFile() override {
    if (fd_ < 0) return;
    ::unlink(temp_.c_str());
    ::close(fd_);
  }

  // After the last write, which would set the times of its own.
  bool settimes(std::int64_t unixseconds, std::string* err) override {
    if (!flush(err)) return false;
    timespec times[2] = {{static_cast<time_t>(unixseconds), 0}, {static_cast<time_t>(unixseconds), 0}};
    return ::futimens(fd_, times) == 0 || failed("chtimes", path_, err);
  }

  // Handed to the window, which puts it on the disk with others, bytes,
  // size and times (a sync of the file system or fsync, never fdatasync,
  // which could leave a whole photo with the write's times), and renames
  // it only then.
  bool keep(std::string* err) override {
    if (!flush(err)) return false;
    window_->add(std::exchange(fd_, -1), temp_, path_, size());
    return true;
  }

 private:
  bool writeout(std::string_view bytes, std::string* err) override {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) errno = EIO;  // no progress on a regular file: not worth a loop
      if (n <= 0) return failed("write", path_, err);
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  int fd_;
  std::string temp_, path_;
  Window* window_;
};

// Puts the bytes and times of the file at `path` on the disk; one that
// cannot be opened fails as the rename it comes before.
bool syncfile(const std::string& path, std::string* err) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return failed("rename", path, err);
  bool synced = ::fsync(fd) == 0 || failed("sync", path, err);
  ::close(fd);
  return synced;
}

}  // namespace

bool Platform::makedirs(const std::string& path, std::string* err) {
  // Each folder made has its entry in its parent, which syncnames syncs.
  auto made = [&](const std::string& dir) {
    if (::mkdir(dir.c_str(), 0777) != 0) return false;
    unsynced_.insert(folderof(dir));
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

bool Platform::pathexists(const std::string& path) {
  if (window_ && window_->holds(path)) return true;
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool Platform::isregularfile(const std::string& path) {
  if (window_ && window_->holds(path)) return true;
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool Platform::renamefile(const std::string& from, const std::string& to, std::string* err) {
  if (!syncfile(from, err)) return false;
  if (::rename(from.c_str(), to.c_str()) != 0) return failed("rename", from, err);
  unsynced_.insert(folderof(to));
  return true;
}

bool Platform::removefile(const std::string& path, std::string* err) {
  if (::unlink(path.c_str()) == 0) return true;
  return failed("remove", path, err);
}

std::unique_ptr<ReplacingFile> Platform::replacefile(const std::string& path, std::string* err) {
  std::string temp = temporarypath(path);
  // A second try covers a leftover cleared away; a third, a run that
  // cleared ours away as we made it.
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = makelocked(temp, path, err);
    if (fd >= 0) {
      if (!window_) {
        window_ = std::make_shared<Window>(
            [this](int any, const std::vector<std::string>& paths) { return syncwindow(any, paths); });
      }
      return std::make_unique<PosixReplacingFile>(fd, temp, path, window_.get());
    }
    if (fd == -1) return nullptr;
  }
  inusefailure(path, err);
  return nullptr;
}

void Platform::seal() {
  if (window_) window_->seal();
}

int Platform::settle(std::vector<std::string>* lost) {
  if (!window_) return 0;
  window_->waitcounted();
  return window_->takelost(lost);
}

void Platform::supersede(const std::string& aside, const std::string& path) {
  if (!window_ || !window_->attach(path, aside)) replacenow(aside, path);
}

// Of the file alone when it is alone, else of the file system that holds
// them all (the export folder's).
int Platform::syncwindow(int fd, const std::vector<std::string>& paths) {
  int done = paths.size() == 1 ? ::fsync(fd) : ::syncfs(fd);
  return done == 0 ? 0 : errno;
}

// The window, settled first, has synced its folders; a failure there is
// the one reported. A file lost on the way (a snapshot, as every page has
// had its photos settled) is reported first.
bool Platform::syncnames(std::string* err) {
  std::string failure;
  if (window_) {
    window_->settleall();
    std::vector<std::string> lost;
    window_->takelost(&lost);
    for (const std::string& text : lost) print(text + "\n");
    failure = window_->takefolderfailure();
  }
  bool synced = failure.empty();
  if (!synced) *err = failure;
  for (const std::string& dir : unsynced_) {
    if (!syncfolder(dir, &failure) && synced) {
      synced = false;
      *err = failure;
    }
  }
  unsynced_.clear();
  return synced;
}
