#include "platform/window_posix.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

#include "platform/files.h"

namespace {

std::string errortext(const std::string& operation, const std::string& path, int error) {
  return operation + " " + path + ": " + std::strerror(error);
}

}  // namespace

bool syncfolder(const std::string& dir, std::string* err) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool synced = fd >= 0 && ::fsync(fd) == 0;
  if (!synced) *err = errortext("sync", dir, errno);
  if (fd >= 0) ::close(fd);
  return synced;
}

// One round of the thread: the files it took, and what became of each.
struct Window::Round {
  std::vector<Waiting> files;
  std::vector<std::string> errors;  // per file: "" once it has its final name
  std::string folderfailure;
};

Window::Window(WindowSync sync) : sync_(std::move(sync)), worker_([this] { work(); }) {}

Window::~Window() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  worker_.join();
  for (const Waiting& w : waiting_) drop(w);
}

// Removed while still locked, so that no other run takes it for a leftover.
void Window::drop(const Waiting& w) {
  ::unlink(w.temp.c_str());
  ::close(w.fd);
  if (!w.aside.empty()) ::rename(w.aside.c_str(), w.path.c_str());
}

void Window::add(int fd, std::string temp, std::string path, std::int64_t size) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!waiting_.empty() && (waiting_.size() >= 2 * mostfiles || bytes_ >= 2 * mostbytes)) {
    handall();
    changed_.wait(lock);
  }
  bool first = waiting_.empty();  // the thread then waits for nothing, not for its time bound
  waiting_.push_back(
      {fd, std::move(temp), std::move(path), size, ++kept_, true, {}, std::chrono::steady_clock::now()});
  bytes_ += size;
  if (waiting_.size() >= mostfiles || bytes_ >= mostbytes) {
    handall();
  } else if (first) {
    changed_.notify_all();
  }
}

// With the lock held.
void Window::handall() {
  if (handed_ == waiting_.size()) return;
  handed_ = waiting_.size();
  changed_.notify_all();
}

bool Window::holds(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Waiting& w : waiting_) {
    if (w.path == path) return true;
  }
  return false;
}

bool Window::attach(const std::string& path, const std::string& aside) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Waiting& w : waiting_) {
    if (w.path != path) continue;
    w.aside = aside;
    w.counted = false;
    return true;
  }
  return false;
}

void Window::seal() {
  std::lock_guard<std::mutex> lock(mutex_);
  handall();
}

void Window::waitcounted() {
  std::unique_lock<std::mutex> lock(mutex_);
  std::uint64_t last = 0;
  for (size_t i = 0; i < handed_; ++i) {
    if (waiting_[i].counted) last = waiting_[i].number;
  }
  changed_.wait(lock, [&] { return waiting_.empty() || waiting_.front().number > last; });
}

void Window::settleall() {
  std::unique_lock<std::mutex> lock(mutex_);
  handall();
  changed_.wait(lock, [this] { return waiting_.empty() && !busy_; });
}

int Window::takelost(std::vector<std::string>* lost) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::string& text : lost_) lost->push_back(std::move(text));
  lost_.clear();
  return std::exchange(lostcounted_, 0);
}

std::string Window::takefolderfailure() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(folderfailure_, {});
}

// Takes what is handed over, or everything once the first file has waited
// its time, and settles it without the lock.
void Window::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    while (!stop_ && handed_ == 0) {
      if (waiting_.empty()) {
        changed_.wait(lock);
      } else if (changed_.wait_until(lock, waiting_.front().since + mostwait) == std::cv_status::timeout) {
        handall();
      }
    }
    if (stop_) return;
    Round round;
    round.files.assign(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(handed_));
    busy_ = true;
    lock.unlock();
    putondisk(&round);
    lock.lock();
    finish(&round);
    busy_ = false;
    changed_.notify_all();
  }
}

// The bytes, sizes and times of them all first, then their names, then
// the folders' entries. Renamed while each file's own lock (flock) is
// held, closed only then: a close that fails (NFS reports a failed write
// there) takes the final name away again.
void Window::putondisk(Round* round) {
  std::vector<std::string> paths;
  for (const Waiting& w : round->files) paths.push_back(w.path);
  round->errors.assign(paths.size(), "");
  int error = sync_(round->files.back().fd, paths);  // the newest: the page's last photo
  std::set<std::string> folders;
  for (size_t i = 0; i < paths.size(); ++i) {
    const Waiting& w = round->files[i];
    if (error != 0) {
      round->errors[i] = errortext("sync", w.path, error);
    } else if (::rename(w.temp.c_str(), w.path.c_str()) != 0) {
      round->errors[i] = errortext("rename", w.path, errno);
    } else {
      folders.insert(folderof(w.path));
      if (::close(w.fd) != 0) {
        round->errors[i] = errortext("close", w.path, errno);
        ::unlink(w.path.c_str());
      }
      continue;
    }
    ::unlink(w.temp.c_str());
    ::close(w.fd);
  }
  for (const std::string& dir : folders) {
    std::string failure;
    if (!syncfolder(dir, &failure) && round->folderfailure.empty()) round->folderfailure = failure;
  }
}

// With the lock: the round's files leave the window, each lost one
// recorded, each earlier copy gone or back.
void Window::finish(Round* round) {
  for (const std::string& error : round->errors) {
    const Waiting& w = waiting_.front();
    if (!error.empty()) {
      lost_.push_back(error);
      lostcounted_ += w.counted;
    }
    if (!w.aside.empty()) {
      if (error.empty()) {
        ::unlink(w.aside.c_str());
      } else {
        ::rename(w.aside.c_str(), w.path.c_str());
      }
    }
    bytes_ -= w.size;
    waiting_.pop_front();
  }
  handed_ -= round->errors.size();
  if (folderfailure_.empty()) folderfailure_ = round->folderfailure;
}
