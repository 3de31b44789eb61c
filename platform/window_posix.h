// Kept files that wait, whole, under their temporary names and still
// locked, to be put on the disk together by a thread of their own while
// the run goes on: one sync of the file system and one of each folder for
// all of them, where one sync of each file would cost a flush of the
// disk's cache per photo, and the run would wait on every one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Puts the entries of folder `dir` on the disk; false with "sync DIR:
// cause" in *err when that fails.
bool syncfolder(const std::string& dir, std::string* err);

// The sync that puts a window's files on the disk, given the descriptor of
// one of them and all their final paths: 0, or the error number.
using WindowSync = std::function<int(int fd, const std::vector<std::string>& paths)>;

class Window {
 public:
  // A kill loses at most twice this much: files are handed to the thread
  // once this many files or bytes wait, or the first has waited this long,
  // and the run waits for the thread while twice as many do.
  static constexpr size_t mostfiles = 128;
  static constexpr std::int64_t mostbytes = 32 << 20;
  static constexpr std::chrono::milliseconds mostwait{1000};

  explicit Window(WindowSync sync);
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  // Waits for the thread's round; what still waits is dropped: its
  // temporary files are removed, and an earlier copy takes its name back.
  ~Window();

  // Takes over `fd`, the file written whole under `temp` with its times
  // set, that is to become `path`.
  void add(int fd, std::string temp, std::string path, std::int64_t size);
  // Whether a file waits here to become `path`.
  bool holds(const std::string& path) const;
  // Makes the file waiting to become `path` one that counts on no page,
  // and `aside` go once it is there, or take `path` back if it cannot get
  // there; false when no file waits for `path`.
  bool attach(const std::string& path, const std::string& aside);
  // Hands every file kept so far to the thread.
  void seal();
  // Returns once every counted file handed over has got its final name or
  // been lost.
  void waitcounted();
  // Hands every file over and returns once the thread has settled them all.
  void settleall();
  // Adds to *lost the error texts of the files lost since the last call,
  // in their order; returns how many of them counted.
  int takelost(std::vector<std::string>* lost);
  // The first folder that could not be synced since the last call, or "".
  std::string takefolderfailure();

 private:
  struct Waiting {
    int fd;
    std::string temp, path;
    std::int64_t size;
    std::uint64_t number;  // in the order kept
    bool counted;
    std::string aside;  // an earlier copy, to go once this one is there
    std::chrono::steady_clock::time_point since;
  };
  struct Round;

  void handall();
  void work();
  void putondisk(Round* round);
  void finish(Round* round);
  void drop(const Waiting& w);

  WindowSync sync_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Waiting> waiting_;  // in the order kept; the first `handed_` are the thread's to take
  size_t handed_ = 0;
  std::int64_t bytes_ = 0;
  std::uint64_t kept_ = 0;
  bool busy_ = false, stop_ = false;
  std::vector<std::string> lost_;
  int lostcounted_ = 0;
  std::string folderfailure_;
  std::thread worker_;  // last: started once the rest is made
};
