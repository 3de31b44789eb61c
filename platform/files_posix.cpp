#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/files.h"

const char dirseparator = '/';

namespace {

bool failed(const char* operation, const std::string& path, std::string* err) {
  *err = std::string(operation) + " " + path + ": " + std::strerror(errno);
  return false;
}

// A whole photo goes out in pieces: one write of a 2 MiB body took about
// three times the system time of the same bytes in 128 KiB writes, in the
// kernel's copy into the page cache.
constexpr size_t writepiece = 128 << 10;

class PosixFile : public WrittenFile {
 public:
  PosixFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  bool append(std::string_view data, std::string* err) override {
    while (!data.empty()) {
      ssize_t n = ::write(fd_, data.data(), std::min(data.size(), writepiece));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return failed("write", path_, err);
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  bool close(std::string* err) override {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 || failed("close", path_, err);
  }

 private:
  int fd_;
  std::string path_;
};

}  // namespace

bool makedirs(const std::string& path, std::string* err) {
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    ::mkdir(path.substr(0, at).c_str(), 0777);
  }
  if (::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
  }
  return failed("mkdir", path, err);
}

bool pathexists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::unique_ptr<WrittenFile> createfile(const std::string& path, std::string* err) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    failed("open", path, err);
    return nullptr;
  }
  return std::make_unique<PosixFile>(fd, path);
}

bool renamefile(const std::string& from, const std::string& to, std::string* err) {
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  return failed("rename", from, err);
}

bool removefile(const std::string& path, std::string* err) {
  if (::unlink(path.c_str()) == 0) return true;
  return failed("remove", path, err);
}

bool settimes(const std::string& path, std::int64_t unixseconds, std::string* err) {
  timespec times[2] = {{static_cast<time_t>(unixseconds), 0}, {static_cast<time_t>(unixseconds), 0}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0) return true;
  return failed("chtimes", path, err);
}
