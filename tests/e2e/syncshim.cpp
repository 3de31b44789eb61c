// Preloaded into the tool by the end-to-end tests (LD_PRELOAD): records the
// steps that decide what survives a power cut, and fails a sync on demand.
//
//   FRAMVIK_SYNCLOG=FILE   appends one line per step, in the order made:
//                          "fsync PATH", "syncfs PATH", "futimens PATH"
//                          (PATH as the
//                          system names the descriptor), "rename FROM TO"
//                          (as the tool wrote them), "stdout JOB END"
//                          (the write to standard output that holds the
//                          closing block's banner).
//   FRAMVIK_FAILSYNC=END   an fsync, fdatasync or syncfs of a descriptor
//                          whose path ends in END fails with EIO, and
//                          writes nothing.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void pathof(int fd, char* out, size_t size) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, out, size - 1);
  out[n < 0 ? 0 : n] = '\0';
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

bool failing(const char* path) {
  const char* end = getenv("FRAMVIK_FAILSYNC");
  size_t n = end ? strlen(end) : 0, m = strlen(path);
  return n > 0 && m >= n && strcmp(path + m - n, end) == 0;
}

int synced(const char* name, int fd) {
  char path[4096];
  pathof(fd, path, sizeof path);
  logline(name, path, nullptr);
  if (!failing(path)) return real<int (*)(int)>(name)(fd);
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

ssize_t write(int fd, const void* bytes, size_t size) {
  static auto realwrite = real<ssize_t (*)(int, const void*, size_t)>("write");
  static const char banner[] = "=== JOB END ===";
  if (fd == STDOUT_FILENO && memmem(bytes, size, banner, sizeof banner - 1))
    logline("stdout", "JOB END", nullptr);
  return realwrite(fd, bytes, size);
}

}  // extern "C"
