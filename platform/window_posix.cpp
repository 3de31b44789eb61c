#include "platform/window_posix.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/files.h"

namespace {

std::string errortext(const std::string& operation, const std::string& path, int error) {
  return operation + " " + path + ": " + std::strerror(error);
}

// One sync for the whole window: of the file alone when it is alone, else
// of the file system that holds them all (the export folder's).
int syncwindow(int fd, size_t files) {
  int done = files == 1 ? ::fsync(fd) : ::syncfs(fd);
  return done == 0 ? 0 : errno;
}

}  // namespace

bool syncfolder(const std::string& dir, std::string* err) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool synced = fd >= 0 && ::fsync(fd) == 0;
  if (!synced) *err = errortext("sync", dir, errno);
  if (fd >= 0) ::close(fd);
  return synced;
}

Window::~Window() { removeall(); }

void Window::removeall() {
  for (const Waiting& w : files_) {
    ::unlink(w.temp.c_str());  // while still locked, so that no other run takes it for a leftover
    ::close(w.fd);
  }
  files_.clear();
  bytes_ = 0;
}

void Window::add(int fd, std::string temp, std::string path, std::int64_t size) {
  // Its write-out is left to the kernel's flusher threads until the
  // window's sync: started here with sync_file_range(SYNC_FILE_RANGE_WRITE),
  // it ran in this process and was 12% of its CPU time, where curl leaves
  // that work to the flusher threads too.
  if (files_.empty()) first_ = std::chrono::steady_clock::now();
  files_.push_back({fd, std::move(temp), std::move(path)});
  bytes_ += size;
  if (files_.size() >= mostfiles || bytes_ >= mostbytes ||
      std::chrono::steady_clock::now() - first_ >= mostwait) {
    settle();
  }
}

bool Window::holds(const std::string& path) const {
  for (const Waiting& w : files_) {
    if (w.path == path) return true;
  }
  return false;
}

void Window::settle() {
  if (files_.empty()) return;
  if (int error = syncwindow(files_.front().fd, files_.size())) {
    dropall("sync", error);
    return;
  }
  std::set<std::string> folders;
  renameall(&folders);
  for (const std::string& dir : folders) {
    std::string failure;
    if (!syncfolder(dir, &failure) && folderfailure_.empty()) folderfailure_ = failure;
  }
}

// Renamed while the lock is held, closed only then: a close that fails
// (NFS reports a failed write there) takes the final name away again.
void Window::renameall(std::set<std::string>* folders) {
  for (const Waiting& w : files_) {
    if (::rename(w.temp.c_str(), w.path.c_str()) != 0) {
      lost_.push_back(errortext("rename", w.path, errno));
      ::unlink(w.temp.c_str());
      ::close(w.fd);
      continue;
    }
    folders->insert(folderof(w.path));
    if (::close(w.fd) != 0) {
      lost_.push_back(errortext("close", w.path, errno));
      ::unlink(w.path.c_str());
    }
  }
  files_.clear();
  bytes_ = 0;
}

void Window::dropall(const std::string& operation, int error) {
  for (const Waiting& w : files_) lost_.push_back(errortext(operation, w.path, error));
  removeall();
}

std::vector<std::string> Window::takelost() { return std::exchange(lost_, {}); }

std::string Window::takefolderfailure() { return std::exchange(folderfailure_, {}); }
