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
  // Where no worker thread can be had, the photo is fetched here, as one
  // at a time does, once every line before it is shown.
  void fetch(std::string line, std::string url);
  // Both return once few enough lines are queued ahead of those shown, so
  // that a page of any length holds a bounded number, whatever its lines.

  // Returns once every photo is done and every line shown: the sum of
  // saveimage's answers. An exception a photo's fetch threw is thrown
  // here (or by say or fetch), once the lines before it are shown and no
  // photo is in flight.
  int waitall();

 private:
  static constexpr size_t nothing = static_cast<size_t>(-1);
  // A line of the page, and the photo it names, if any. Jobs are counted
  // from the page's first; those shown and done leave the queue.
  struct Job {
    std::string url;         // "" for a line alone
    size_t photo = 0;        // which photo of the page, from 1
    size_t after = nothing;  // an earlier job of the same photo, to be done first
    std::string out;         // its lines, as printed
    std::string progress;    // its body's progress line, the last drawn
    size_t shown = 0;
    bool started = false, done = false;
    int got = 0;
    std::exception_ptr failure;
  };

  Job& at(size_t i) { return queue_[i - base_]; }
  size_t end() const { return base_ + queue_.size(); }
  int limit() const;
  bool startable(size_t i);
  void add(Job job);
  void fetchhere(const std::string& line, const std::string& url);
  void work();
  void run(Job& job);
  void drain(size_t ahead);
  void showprogress();
  bool startworkers();
  void stopworkers();

  std::string dir_;
  int jobs_;
  size_t photos_, listed_ = 0;
  int got_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> queue_;  // references stay valid as it grows and shrinks at its ends
  size_t base_ = 0;        // the number of the job at its front
  size_t next_ = 0;        // no job before it is still to start
  int running_ = 0;
  size_t photosdone_ = 0;
  bool stop_ = false;
  std::unordered_map<std::string, size_t> lastof_;  // of each photo not yet done, its last job
  std::chrono::steady_clock::time_point drawn_{};
  std::vector<std::thread> workers_;
};
