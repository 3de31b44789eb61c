// Kept files that wait, whole, with no name or under their temporary
// names and still locked, to be put on the disk together by a thread of
// their own while the run goes on: one sync of the file system and one of
// each folder for all of them, where one sync of each file would cost a
// flush of the disk's cache per photo, and the run would wait on every one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/files.h"

// "operation PATH: cause" for the error number `error`.
std::string errortext(const char* operation, const std::string& path, int error);

// Removes the temporary file `temp` held open as `fd`, then closes it:
// removed while still locked, so that no other run takes it for a
// leftover. A file made with no name (`nameless`) is only closed.
void dropheld(int fd, const std::string& temp, bool nameless);

// Links the file `fd`, made with no name, under `path`: through its
// descriptor's entry in /proc, as linkat by the descriptor alone asks for
// a privilege. 0, or the error number.
int linkinto(int fd, const std::string& path);

// Puts the entries of folder `dir` on the disk, with a sync of its whole
// file system when `wholesystem`; false with "sync DIR: cause" in *err
// when that fails. `fd` is a descriptor of it, or -1 to open one.
bool syncfolder(const std::string& dir, std::string* err, bool wholesystem = false, int fd = -1);

// The bytes and times of the file at `path` (never followed through a
// link) put on the disk: 0, or the error number.
int syncpath(const std::string& path);

// Moves the earlier copy `aside` out of the way of `path`: removed where
// something stands at `path`, else given its name back once it is on the
// disk.
void putbackorremove(const std::string& aside, const std::string& path);

// The sync that puts a batch's files on the disk, given the descriptor of
// the file when it is alone, else of their folder, and all their final
// paths: 0, or the error number. When a sync of several fails, it is
// called again for each of them alone.
using BatchSync = std::function<int(int fd, const std::vector<std::string>& paths)>;

class SyncBatch {
 public:
  // A kill loses at most twice this much: files are handed to the thread
  // once this many files or bytes wait, or the first has waited this long,
  // and the run waits for the thread while twice as many do.
  static constexpr size_t mostfiles = 128;
  static constexpr std::int64_t mostbytes = 32 << 20;
  static constexpr std::chrono::milliseconds mostwait{1000};

  // The thread starts with the first file added.
  explicit SyncBatch(BatchSync sync);
  SyncBatch(const SyncBatch&) = delete;
  SyncBatch& operator=(const SyncBatch&) = delete;
  // Joins the thread after its round; what still waits is dropped: its
  // temporary files are removed, and an earlier copy takes its name back.
  ~SyncBatch();

  // Opens a descriptor of `folder` for the syncs of the files made in it,
  // once, before the first of them is made: a sync of the file system
  // through a descriptor reports the write-back errors recorded since
  // that descriptor was opened, so one opened later would miss those of
  // the files made before it.
  void watch(const std::string& folder);
  // Takes over `fd`, the file written whole under `temp` (or with no name,
  // `nameless`, `temp` its name should the final one be taken) with its
  // times set, that is to become `path`; `place` orders its error line
  // among the others lost. settle waits for it, unless it replaces a
  // retired copy.
  void add(int fd, std::string temp, std::string path, std::int64_t size, bool nameless, size_t place);
  // Whether a file waits here to become `path`.
  bool waits(const std::string& path);
  // The next file added for `path` counts on no page and replaces `aside`,
  // an earlier copy.
  void retire(const std::string& path, const std::string& aside);
  // Returns once every counted file is on the disk or lost, an earlier copy
  // whose replacement never came back under its name; adds the files lost
  // since the last call to *lost.
  void settle(std::vector<LostFile>* lost);
  // settle for every file, counted or not; *folderfailure is the first
  // folder that could not be synced since the last call, or "".
  void settleall(std::vector<std::string>* lost, std::string* folderfailure);

 private:
  struct Waiting {
    int fd;
    std::string temp, path;
    std::int64_t size;
    bool nameless;
    size_t place;          // on its page, for its error line
    std::uint64_t number;  // in the order kept
    bool counts;           // settle waits for it: not a retired path's replacement
    std::string aside;     // an earlier copy, to go once this one is there
    std::chrono::steady_clock::time_point since;
  };
  struct Round;

  void handover(size_t count);
  void startthread();
  void waitfor(std::unique_lock<std::mutex>& lock, bool counted);
  void takelost(std::vector<LostFile>* lost);
  void putbackretired();
  void work();
  void runround(std::unique_lock<std::mutex>& lock);
  void putondisk(Round* round);
  void syncround(Round* round);
  int syncfolders(const Round& round);
  void endround(Round& round, size_t count);
  void fail(const Waiting& w, bool closed, const char* operation, int error);

  BatchSync sync_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Waiting> waiting_;  // in the order kept; the first `handed_` are the thread's to take
  size_t handed_ = 0;
  std::int64_t bytes_ = 0;
  std::uint64_t kept_ = 0;
  bool busy_ = false, stop_ = false;
  // The settleall calls waiting: a file added meanwhile (an interrupted
  // run's photo that arrived whole) is handed over at once.
  int settlingall_ = 0;
  std::map<std::string, std::string> retired_;     // path -> earlier copy, for the next file added
  std::map<std::string, int> folders_;             // folder -> its descriptor, opened by watch
  std::vector<std::pair<size_t, LostFile>> lost_;  // with its place
  std::string folderfailure_;
  std::thread worker_;
};
