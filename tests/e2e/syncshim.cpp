// Preloaded into the tool by the end-to-end tests (LD_PRELOAD): records the
// steps that decide what survives a power cut, and fails a sync on demand.
//
//   FRAMVIK_SYNCLOG=FILE   appends one line per step, in the order made:
//                          "fsync PATH", "syncfs PATH", "futimens PATH"
//                          (PATH as the system names the descriptor; a
//                          file with no name is "FOLDER/#INODE"),
//                          "rename FROM TO" (as the tool wrote them),
//                          "link FROM TO" (FROM a descriptor's entry in
//                          /proc, named as PATH is), "stdout JOB END"
//                          (the write to standard output that holds the
//                          closing block's banner).
//   FRAMVIK_FAILSYNC=END   an fsync, fdatasync or syncfs of a descriptor
//                          whose path ends in END fails with EIO, and
//                          writes nothing; "#N": the Nth of a file's
//                          descriptor (not a folder's) does.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// The target of a link in /proc, less the " (deleted)" that follows the
// name of a file made with none.
void resolved(const char* link, char* out, size_t size) {
  static const char deleted[] = " (deleted)";
  ssize_t n = readlink(link, out, size - 1);
  if (n < 0) n = 0;
  size_t m = sizeof deleted - 1;
  if (static_cast<size_t>(n) >= m && memcmp(out + n - m, deleted, m) == 0) n -= static_cast<ssize_t>(m);
  out[n] = '\0';
}

void pathof(int fd, char* out, size_t size) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  resolved(link, out, size);
}

void logline(const char* what, const char* a, const char* b) {
  const char* name = getenv("FRAMVIK_SYNCLOG");
  if (!name) return;
  int saved = errno;
  FILE* f = fopen(name, "a");
  if (f) {
    fprintf(f, b ? "%s %s %s\n" : "%s %s\n", what, a, b);
    fclose(f);
  }
  errno = saved;
}

bool failing(int fd, const char* path) {
  static std::atomic<int> filesyncs{0};
  const char* end = getenv("FRAMVIK_FAILSYNC");
  struct stat st;
  bool file = fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
  int number = file ? ++filesyncs : 0;
  if (end && end[0] == '#') return number == atoi(end + 1);
  size_t n = end ? strlen(end) : 0, m = strlen(path);
  return n > 0 && m >= n && strcmp(path + m - n, end) == 0;
}

int synced(const char* name, int fd) {
  char path[4096];
  pathof(fd, path, sizeof path);
  logline(name, path, nullptr);
  if (!failing(fd, path)) return real<int (*)(int)>(name)(fd);
  errno = EIO;
  return -1;
}

}  // namespace

extern "C" {

int fsync(int fd) { return synced("fsync", fd); }
int fdatasync(int fd) { return synced("fdatasync", fd); }
int syncfs(int fd) { return synced("syncfs", fd); }

int futimens(int fd, const struct timespec times[2]) {
  char path[4096];
  pathof(fd, path, sizeof path);
  logline("futimens", path, nullptr);
  return real<int (*)(int, const timespec*)>("futimens")(fd, times);
}

int rename(const char* from, const char* to) {
  logline("rename", from, to);
  return real<int (*)(const char*, const char*)>("rename")(from, to);
}

int linkat(int fromdir, const char* from, int todir, const char* to, int flags) {
  char path[4096];
  if (strncmp(from, "/proc/self/fd/", 14) == 0) {
    resolved(from, path, sizeof path);
  } else {
    snprintf(path, sizeof path, "%s", from);
  }
  logline("link", path, to);
  return real<int (*)(int, const char*, int, const char*, int)>("linkat")(fromdir, from, todir, to, flags);
}

ssize_t write(int fd, const void* bytes, size_t size) {
  static auto realwrite = real<ssize_t (*)(int, const void*, size_t)>("write");
  static const char banner[] = "=== JOB END ===";
  if (fd == STDOUT_FILENO && memmem(bytes, size, banner, sizeof banner - 1))
    logline("stdout", "JOB END", nullptr);
  return realwrite(fd, bytes, size);
}

}  // extern "C"
