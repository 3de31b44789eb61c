#include "platform/posix/syncbatch.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/files.h"

std::string errortext(const char* operation, const std::string& path, int error) {
  return std::string(operation) + " " + path + ": " + std::strerror(error);
}

void dropheld(int fd, const std::string& temp, bool nameless) {
  if (!nameless) ::unlink(temp.c_str());
  ::close(fd);
}

bool syncfolder(const std::string& dir, std::string* err, bool wholesystem, int fd) {
  int own = fd >= 0 ? -1 : ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int used = fd >= 0 ? fd : own;
  bool synced = used >= 0 && (wholesystem ? ::syncfs(used) : ::fsync(used)) == 0;
  if (!synced) *err = errortext("sync", dir, errno);
  if (own >= 0) ::close(own);
  return synced;
}

int syncpath(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

// An earlier copy given its name back is put on the disk first, as every
// file is before it takes a final name.
void putbackorremove(const std::string& aside, const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    ::unlink(aside.c_str());
  } else if (syncpath(aside) == 0) {
    ::rename(aside.c_str(), path.c_str());
  }
}

int linkinto(int fd, const std::string& path) {
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  return ::linkat(AT_FDCWD, link, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

namespace {

// Gives the file `fd` its final name `path`: renamed from `temp`, or, a
// file made with no name, linked there. A name taken since the run looked
// (a link to nowhere, another run's copy) is replaced, as a rename would:
// the file is linked under `temp`, locked as a named file is, and renamed
// over it. 0, or the error number.
int givename(int fd, bool nameless, const std::string& temp, const std::string& path) {
  if (!nameless) return ::rename(temp.c_str(), path.c_str()) == 0 ? 0 : errno;
  int error = linkinto(fd, path);
  if (error != EEXIST) return error;
  ::flock(fd, LOCK_EX | LOCK_NB);
  if ((error = linkinto(fd, temp)) != 0) return error;
  if (::rename(temp.c_str(), path.c_str()) == 0) return 0;
  error = errno;
  ::unlink(temp.c_str());
  return error;
}

}  // namespace

// One round of the thread: its files, in the order they wait, each with
// what became of it. Every text is made before the round's system calls,
// which then need no memory.
struct SyncBatch::Round {
  struct File {
    int fd;
    std::string temp, path;  // a file with no name has its temporary name too
    bool nameless;
    bool renamed = false;
    const char* failed = nullptr;  // the operation that failed, with `error`
    int error = 0;
  };
  std::vector<File> files;
  std::vector<std::string> paths;
  std::map<std::string, int> folders;  // each with its descriptor, -1 where none was opened
  std::string folderfailure;
};

SyncBatch::SyncBatch(BatchSync sync) : sync_(std::move(sync)) {}

SyncBatch::~SyncBatch() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
  for (const Waiting& w : waiting_) {
    dropheld(w.fd, w.temp, w.nameless);
    if (!w.aside.empty()) putbackorremove(w.aside, w.path);
  }
  putbackretired();
  for (const auto& [folder, fd] : folders_) ::close(fd);
}

void SyncBatch::watch(const std::string& folder) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (folders_.count(folder)) return;
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) folders_.emplace(folder, fd);  // else tried again with the next file
}

// With the lock held. Started outside every library callback (a file is
// added once kept), and a thread that cannot be started only fails the
// files it was to sync.
void SyncBatch::startthread() {
  if (worker_.joinable()) return;
  try {
    worker_ = std::thread([this] { work(); });
  } catch (...) {
  }
}

void SyncBatch::add(int fd, std::string temp, std::string path, std::int64_t size, bool nameless,
                    size_t place) {
  std::unique_lock<std::mutex> lock(mutex_);
  bool counts = true;
  std::string aside;
  if (auto it = retired_.find(path); it != retired_.end()) {
    counts = false;
    aside = std::move(it->second);
    retired_.erase(it);
  }
  Waiting w{fd,
            std::move(temp),
            std::move(path),
            size,
            nameless,
            place,
            ++kept_,
            counts,
            std::move(aside),
            std::chrono::steady_clock::now()};
  startthread();
  if (!worker_.joinable()) {
    fail(w, false, "sync", EAGAIN);  // no thread to sync it
    return;
  }
  while (!waiting_.empty() && (waiting_.size() >= 2 * mostfiles || bytes_ >= 2 * mostbytes)) {
    handover(waiting_.size());
    changed_.wait(lock);
  }
  bool first = waiting_.empty();  // the thread then waits for nothing, not for its time bound
  bytes_ += w.size;
  waiting_.push_back(std::move(w));
  if (waiting_.size() >= mostfiles || bytes_ >= mostbytes || settlingall_ > 0) {
    handover(waiting_.size());
  } else if (first) {
    changed_.notify_all();
  }
}

// With the lock held.
void SyncBatch::handover(size_t count) {
  if (count <= handed_) return;
  handed_ = count;
  changed_.notify_all();
}

bool SyncBatch::waits(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::any_of(waiting_.begin(), waiting_.end(), [&](const Waiting& w) { return w.path == path; });
}

// Nothing is handed over: a snapshot waits for the next page's photos (a
// second run, which has none, puts every page's on the disk in one round
// where a round each cost a sync of the file system per page).
void SyncBatch::retire(const std::string& path, const std::string& aside) {
  std::lock_guard<std::mutex> lock(mutex_);
  retired_[path] = aside;
}

void SyncBatch::settle(std::vector<LostFile>* lost) {
  std::unique_lock<std::mutex> lock(mutex_);
  size_t upto = 0;
  std::uint64_t last = 0;
  for (size_t i = 0; i < waiting_.size(); ++i) {
    if (!waiting_[i].counts) continue;
    upto = i + 1;
    last = waiting_[i].number;
  }
  handover(upto);
  changed_.wait(lock, [&] { return waiting_.empty() || waiting_.front().number > last; });
  putbackretired();
  takelost(lost);
}

void SyncBatch::settleall(std::vector<std::string>* lost, std::string* folderfailure) {
  std::unique_lock<std::mutex> lock(mutex_);
  handover(waiting_.size());
  ++settlingall_;
  changed_.wait(lock, [this] { return waiting_.empty() && !busy_; });
  --settlingall_;
  putbackretired();
  std::vector<LostFile> files;
  takelost(&files);
  for (LostFile& file : files) lost->push_back(std::move(file.error));
  *folderfailure = std::exchange(folderfailure_, {});
}

// With the lock held. The lines in the order of their places, those of
// one place (none, a snapshot's) in the order kept.
void SyncBatch::takelost(std::vector<LostFile>* lost) {
  std::stable_sort(lost_.begin(), lost_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [place, file] : lost_) lost->push_back(std::move(file));
  lost_.clear();
}

// With the lock held: an earlier copy whose replacement was never added.
void SyncBatch::putbackretired() {
  for (const auto& [path, aside] : retired_) putbackorremove(aside, path);
  retired_.clear();
}

// With the lock held: `w` did not get to the disk. Its temporary file is
// removed while still locked (unless it was renamed and closed already),
// its earlier copy takes its name back. The text is the one thing that
// needs memory.
void SyncBatch::fail(const Waiting& w, bool closed, const char* operation, int error) {
  if (!closed) dropheld(w.fd, w.temp, w.nameless);
  if (!w.aside.empty()) putbackorremove(w.aside, w.path);
  try {
    lost_.emplace_back(w.place, LostFile{w.path, errortext(operation, w.path, error), w.counts});
  } catch (...) {
  }
}

// Takes what is handed over, or everything once the first file has waited
// its time, and settles it without the lock.
void SyncBatch::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    while (!stop_ && handed_ == 0) {
      if (waiting_.empty()) {
        changed_.wait(lock);
      } else if (changed_.wait_until(lock, waiting_.front().since + mostwait) == std::cv_status::timeout) {
        handover(waiting_.size());
      }
    }
    if (stop_) return;
    busy_ = true;
    runround(lock);
    busy_ = false;
    changed_.notify_all();
  }
}

// Nothing is thrown out of the thread: a round that runs out of memory
// fails the files it had not renamed yet, as a failed sync.
void SyncBatch::runround(std::unique_lock<std::mutex>& lock) {
  Round round;
  size_t count = handed_;
  try {
    round.files.reserve(count);
    for (size_t i = 0; i < count; ++i) {
      const Waiting& w = waiting_[i];
      round.files.push_back({w.fd, w.temp, w.path, w.nameless});
      round.paths.push_back(w.path);
      std::string folder = folderof(w.path);
      auto watched = folders_.find(folder);
      round.folders.emplace(folder, watched == folders_.end() ? -1 : watched->second);
    }
    lock.unlock();
    putondisk(&round);
    lock.lock();
  } catch (...) {
    if (!lock.owns_lock()) lock.lock();
  }
  endround(round, count);
}

// The bytes, sizes and times of them all first, then their names, then
// the folders' entries. Named while each file's own lock (flock) is held,
// or before any other run can find it, closed only then: a close that
// fails (NFS reports a failed write there) takes the final name away
// again. A file linked from no name has a link count on the disk that
// said none until then, and a file system without a journal writes that
// apart from the folder: the folders are then put on the disk by a sync
// of their file system.
void SyncBatch::putondisk(Round* round) {
  syncround(round);
  bool renamed = false, linked = false;
  for (Round::File& f : round->files) {
    if (f.failed) continue;
    if (int failed = givename(f.fd, f.nameless, f.temp, f.path); failed != 0) {
      f.failed = "rename";
      f.error = failed;
    } else {
      renamed = f.renamed = true;
      linked = linked || f.nameless;
      if (::close(f.fd) != 0) {
        f.failed = "close";
        f.error = errno;
        ::unlink(f.path.c_str());
      }
    }
  }
  if (!renamed) return;
  for (const auto& [dir, fd] : round->folders) {
    std::string failure;
    if (!syncfolder(dir, &failure, linked, fd) && round->folderfailure.empty())
      round->folderfailure = failure;
  }
}

// Marks each file of the round that did not get to the disk as a failed
// sync. One file is synced through its own descriptor; several through
// their folders' descriptors, once for each file system. A failed sync of
// a file system says only that some write-back there failed since the
// folder's descriptor was opened, maybe of another file, even of another
// program's: each file is then synced through its own descriptor, and
// only those whose own sync fails are lost. That sync tells the file's
// own fate: a failed write-back is recorded against the file as well as
// against its file system, and each record is reported once to each
// descriptor, at its next sync. The file's descriptor was opened when the
// file was made and has not been synced since, so its fsync reports every
// failed write-back of its bytes, size and times, those of the failed
// syncfs too (which reported them to the folder's descriptor alone); one
// that succeeds leaves the file whole on the disk.
void SyncBatch::syncround(Round* round) {
  auto lose = [](Round::File& f, int error) {
    f.failed = "sync";
    f.error = error;
  };
  if (round->files.size() == 1) {
    if (int error = sync_(round->files.front().fd, round->paths); error != 0)
      lose(round->files.front(), error);
    return;
  }
  if (syncfolders(*round) == 0) return;
  for (Round::File& f : round->files) {
    if (int error = sync_(f.fd, {f.path}); error != 0) lose(f, error);
  }
}

// The file systems of several files, through their folders' descriptors,
// opened before any of them was made (a folder of the round whose
// descriptor could not be opened then is opened now): 0, or the first
// error number.
int SyncBatch::syncfolders(const Round& round) {
  for (const auto& [dir, fd] : round.folders) {
    int own = fd >= 0 ? -1 : ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int error = fd >= 0 || own >= 0 ? sync_(fd >= 0 ? fd : own, round.paths) : errno;
    if (own >= 0) ::close(own);
    if (error != 0) return error;
  }
  return 0;
}

// With the lock: the round's `count` files leave the batch in their order,
// each lost one recorded, each earlier copy gone or back. A file the round
// did not get to (it ran out of memory) is lost as a failed sync.
void SyncBatch::endround(Round& round, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    Waiting w = std::move(waiting_.front());
    waiting_.pop_front();
    --handed_;
    bytes_ -= w.size;
    const Round::File* f = i < round.files.size() ? &round.files[i] : nullptr;
    bool renamed = f && f->renamed;
    if (f && renamed && !f->failed) {
      if (!w.aside.empty()) ::unlink(w.aside.c_str());
    } else if (f && f->failed) {
      fail(w, renamed, f->failed, f->error);
    } else {
      fail(w, false, "sync", ENOMEM);
    }
  }
  if (folderfailure_.empty()) folderfailure_ = std::move(round.folderfailure);
}
