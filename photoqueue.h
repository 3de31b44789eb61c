// The photos of one list page, fetched up to a number at once, and their
// lines shown in list order, each photo's lines once every earlier photo
// of the page has shown its own: the transcript of one at a time, byte for
// byte. One at a time is exactly that: each line printed, each photo
// fetched, in turn.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

class PhotoQueue {
 public:
  // Photos go to `dir`, up to `jobs` at once (1 or more); every answer 429
  // or 503 the service has had halves that, down to 1. `photos` is how
  // many the page lists, for the progress line.
  PhotoQueue(std::string dir, int jobs, size_t photos);
  ~PhotoQueue();
  PhotoQueue(const PhotoQueue&) = delete;
  PhotoQueue& operator=(const PhotoQueue&) = delete;

  // A line of the page that fetches nothing (a record refused).
  void say(std::string line);
  // A photo: its `line`, then saveimage(url, dir), which prints its own.
  void fetch(std::string line, std::string url);
  // Returns once every photo is done and every line shown: the sum of
  // saveimage's answers. An exception a photo's fetch threw is thrown
  // here, once the lines before it are shown and no photo is in flight.
  int finish();

 private:
  static constexpr size_t nothing = static_cast<size_t>(-1);
  struct Job {
    std::string url;         // "" for a line alone
    size_t after = nothing;  // an earlier job of the same photo, to be done first
    std::string out;         // its lines, as printed
    std::string label;       // "photo 3 of 20"
    std::string progress;    // its body's progress line, the last drawn
    size_t shown = 0;
    bool started = false, done = false;
    int got = 0;
    std::exception_ptr failure;
  };

  int limit() const;
  std::string nextlabel();
  void showprogress();
  bool startable(size_t i) const;
  void work();
  void run(Job& job);
  void startworkers();
  void stopworkers();

  std::string dir_;
  int jobs_;
  size_t photos_, labelled_ = 0;
  int got_ = 0;
  std::chrono::steady_clock::time_point drawn_{};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> queue_;  // in list order; references stay valid as it grows
  size_t head_ = 0;        // the first job whose lines are not all shown
  size_t next_ = 0;        // no job before it is still to start
  int running_ = 0;
  size_t photosdone_ = 0;
  bool stop_ = false;
  std::unordered_map<std::string, size_t> lastof_;  // of each photo, its last job
  std::vector<std::thread> workers_;
};
