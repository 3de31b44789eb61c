// Kept files that wait, whole, under their temporary names and still
// locked, to be put on the disk together: one sync of the file system and
// one of each folder for all of them, where one sync of each file would
// cost a flush of the disk's cache per photo.
#pragma once

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

// Puts the entries of folder `dir` on the disk; false with "sync DIR:
// cause" in *err when that fails.
bool syncfolder(const std::string& dir, std::string* err);

class Window {
 public:
  // A kill loses at most this much: the window is settled once it holds
  // this many files or bytes, or its first file has waited this long.
  static constexpr size_t mostfiles = 128;
  static constexpr std::int64_t mostbytes = 32 << 20;
  static constexpr std::chrono::milliseconds mostwait{1000};

  Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  // A window never settled is dropped: its temporary files are removed.
  ~Window();

  // Takes over `fd`, the file written whole under `temp` with its times
  // set, that is to become `path`; settles the window when a bound is
  // reached.
  void add(int fd, std::string temp, std::string path, std::int64_t size);
  // Whether a file waits here to become `path`.
  bool holds(const std::string& path) const;
  // Puts every file waiting on the disk and renames it: its bytes, sizes
  // and times first, then the names, then the folders' entries. A file
  // that cannot be put there is removed and its error text kept for
  // takelost; a folder that cannot be synced is kept for takefolderfailure.
  void settle();
  // The error texts of the files lost since the last call, in their order.
  std::vector<std::string> takelost();
  // The first folder that could not be synced since the last call, or "".
  std::string takefolderfailure();

 private:
  struct Waiting {
    int fd;
    std::string temp, path;
  };

  void renameall(std::set<std::string>* folders);
  void removeall();
  void dropall(const std::string& operation, int error);

  std::vector<Waiting> files_;
  std::int64_t bytes_ = 0;
  std::chrono::steady_clock::time_point first_;
  std::vector<std::string> lost_;
  std::string folderfailure_;
};
