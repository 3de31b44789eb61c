// The slow-disk case's preloaded library (LD_PRELOAD), given to the tool and
// to the baselines alike: every fsync, fdatasync, syncfs and sync takes
// 10 ms longer, as on an external disk whose cache flush takes that long.
#include <dlfcn.h>
#include <unistd.h>

#include <ctime>

namespace {

constexpr long delayns = 10'000'000;

void wait() {
  timespec t{0, delayns};
  while (nanosleep(&t, &t) != 0) {
  }
}

template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int fsync(int fd) {
  wait();
  return real<int (*)(int)>("fsync")(fd);
}

int fdatasync(int fd) {
  wait();
  return real<int (*)(int)>("fdatasync")(fd);
}

int syncfs(int fd) {
  wait();
  return real<int (*)(int)>("syncfs")(fd);
}

void sync() {
  wait();
  real<void (*)()>("sync")();
}

}  // extern "C"
