// Preloaded into the tool by the end-to-end tests (LD_PRELOAD): records the
// steps that decide what survives a power cut, and fails a sync on demand.
//
//   FRAMVIK_SYNCLOG=FILE   appends one line per step, in the order made:
//                          "fsync PATH", "syncfs PATH", "futimens PATH"
//                          (PATH as the system names the descriptor; a
//                          file with no name is "FOLDER/#INODE"),
//                          "folder FD PATH" (a folder opened, with its
//                          descriptor), "made PATH" (a file created, a
//                          file with no name as "FOLDER/#"), "syncfd FD"
//                          (before each syncfs: its descriptor),
//                          "rename FROM TO" (as the tool wrote them),
//                          "link FROM TO" (FROM a descriptor's entry in
//                          /proc, named as PATH is), "stdout JOB END"
//                          (the write to standard output that holds the
//                          closing block's banner).
//   FRAMVIK_FAILSYNC=END   a sync of a folder's entries (an fsync of its
//                          descriptor, or a syncfs made after a file was
//                          linked under a name, which still stands, since
//                          the sync before) or an fsync of a file whose
//                          path ends in END fails with EIO and writes
//                          nothing; "#N": the Nth sync of files (an fsync
//                          or fdatasync of a file, or any other syncfs)
//                          does; "*": every sync of files does. What a
//                          failed sync of files was to write is lost: a
//                          file written since its last sync then fails its
//                          own fsync too, as a disk that lost its bytes
//                          reports it there. "<TEXT": the disk loses the
//                          bytes of each file made whose first bytes
//                          written are TEXT (told by them: a file made
//                          with no name has no path until it is on the
//                          disk): its fsync fails, and so does the next
//                          syncfs of files after one is written, once
//                          however many, as a lost write-back is reported
//                          once to each descriptor; the other files are
//                          written ("<<?xml": the page snapshots).
//   FRAMVIK_SLOWSYNC=MS    every sync takes MS milliseconds more, as on a
//                          slow disk.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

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

// The links made since the last sync that still stand: a probe linked
// and at once removed does not count.
std::atomic<int> links{0};
char lastlink[4096];

// What each file made holds for the syncs that follow, set as it is
// opened, written and synced; and, for "<TEXT", whether a file was lost
// since the last syncfs of files, which reports it.
enum Held : unsigned char { other, fresh, unsynced, ondisk, lost };
constexpr int mostfds = 1 << 16;
std::atomic<Held> held[mostfds];
std::atomic<bool> unreported{false};

Held heldby(int fd) { return fd >= 0 && fd < mostfds ? held[fd].load() : other; }

void heldas(int fd, Held what) {
  if (fd >= 0 && fd < mostfds) held[fd] = what;
}

// What FRAMVIK_FAILSYNC (`end`) says of a sync, the `number`th of files.
bool byrule(const char* end, const char* path, bool wholesystem, bool offiles, int number) {
  if (end && end[0] == '#') return number == atoi(end + 1);
  if (end && end[0] == '<') return offiles && wholesystem && unreported.exchange(false);
  if (end && strcmp(end, "*") == 0) return offiles;
  if (offiles && wholesystem) return false;  // no one file to name it by
  size_t n = end ? strlen(end) : 0, m = strlen(path);
  return n > 0 && m >= n && strcmp(path + m - n, end) == 0;
}

// After a sync of files, of `fd` or of them all: what it was to write is
// on the disk, or lost.
void settled(int fd, bool wholesystem, bool lose) {
  Held to = lose ? lost : ondisk;
  if (wholesystem) {
    for (std::atomic<Held>& h : held) {
      if (h == unsynced) h = to;
    }
  } else if (Held now = heldby(fd); now != other && now != lost) {
    heldas(fd, to);
  }
}

// A sync of files puts written bytes on the disk; any other sync puts a
// folder's entries there.
bool failing(int fd, const char* path, bool wholesystem) {
  static std::atomic<int> filesyncs{0};
  const char* end = getenv("FRAMVIK_FAILSYNC");
  struct stat st;
  bool folder = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  bool afterlinks = links.exchange(0) > 0;
  bool offiles = wholesystem ? !afterlinks : !folder;
  int number = offiles ? ++filesyncs : 0;
  bool gone = offiles && !wholesystem && heldby(fd) == lost;
  bool fails = byrule(end, path, wholesystem, offiles, number) || gone;
  // A syncfs that reports an earlier loss ("<TEXT") wrote the others.
  if (offiles) settled(fd, wholesystem, fails && !(wholesystem && end && end[0] == '<'));
  return fails;
}

// A signal does not make a slow disk faster.
void slowly(int ms) {
  timespec left{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

int synced(const char* name, int fd) {
  char path[4096];
  pathof(fd, path, sizeof path);
  bool wholesystem = strcmp(name, "syncfs") == 0;
  if (wholesystem) {
    char number[16];
    snprintf(number, sizeof number, "%d", fd);
    logline("syncfd", number, nullptr);
  }
  logline(name, path, nullptr);
  if (const char* slow = getenv("FRAMVIK_SLOWSYNC")) slowly(atoi(slow));
  if (!failing(fd, path, wholesystem)) return real<int (*)(int)>(name)(fd);
  errno = EIO;
  return -1;
}

// Folders opened and files made, logged once open.
int opened(int fd, const char* path, int flags) {
  if (fd < 0) return fd;
  heldas(fd, (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? fresh : other);
  char number[16], where[4096];
  snprintf(number, sizeof number, "%d", fd);
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    pathof(fd, where, sizeof where);
    char* hash = strrchr(where, '#');
    if (hash) hash[1] = '\0';
    logline("made", where, nullptr);
  } else if (flags & O_DIRECTORY) {
    pathof(fd, where, sizeof where);
    logline("folder", number, where);
  } else if (flags & O_CREAT) {
    logline("made", path, nullptr);
  }
  return fd;
}

// The real open called `name`, its mode passed on where it has one.
int passopen(const char* name, const char* path, int flags, va_list args) {
  bool moded = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
  mode_t mode = moded ? static_cast<mode_t>(va_arg(args, int)) : 0;
  return opened(real<int (*)(const char*, int, ...)>(name)(path, flags, mode), path, flags);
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

// Both names: a build with 64-bit file offsets calls the second.
int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  int fd = passopen("open", path, flags, args);
  va_end(args);
  return fd;
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  int fd = passopen("open64", path, flags, args);
  va_end(args);
  return fd;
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
  int done =
      real<int (*)(int, const char*, int, const char*, int)>("linkat")(fromdir, from, todir, to, flags);
  if (done == 0) {
    snprintf(lastlink, sizeof lastlink, "%s", to);
    ++links;
  }
  return done;
}

int unlink(const char* path) {
  int done = real<int (*)(const char*)>("unlink")(path);
  if (done == 0 && strcmp(path, lastlink) == 0) --links;
  return done;
}

ssize_t write(int fd, const void* bytes, size_t size) {
  static auto realwrite = real<ssize_t (*)(int, const void*, size_t)>("write");
  static const char banner[] = "=== JOB END ===";
  if (fd == STDOUT_FILENO && memmem(bytes, size, banner, sizeof banner - 1))
    logline("stdout", "JOB END", nullptr);
  if (Held now = heldby(fd); now == fresh || now == ondisk) {
    const char* end = getenv("FRAMVIK_FAILSYNC");
    size_t n = end && end[0] == '<' ? strlen(end + 1) : 0;
    bool losing = now == fresh && n > 0 && size >= n && memcmp(bytes, end + 1, n) == 0;
    heldas(fd, losing ? lost : unsynced);
    if (losing) unreported = true;
  }
  return realwrite(fd, bytes, size);
}

}  // extern "C"
