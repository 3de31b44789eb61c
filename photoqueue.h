// The lines and requests of a walk's pages, run up to a number at once,
// and their lines shown in order, each job's once every earlier job of the
// page has shown its own: the transcript of one at a time, byte for byte.
// The page being shown takes the lines and photos of its records; the work
// of the page after it (its list, its photos) and the page's own snapshot
// may be queued ahead, to run while the page's last photos are in flight,
// their lines held until their turn or dropped unseen. One at a time is
// exactly that: each line printed, each photo fetched, in turn.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

class PhotoQueue {
 public:
  // Photos go to `dir`, up to `jobs` at once (1 or more); every answer 429
  // or 503 the service has had halves that, down to 1.
  PhotoQueue(std::string dir, int jobs);
  ~PhotoQueue();
  PhotoQueue(const PhotoQueue&) = delete;
  PhotoQueue& operator=(const PhotoQueue&) = delete;

  // The page whose lines are shown from now on, which lists `photos`
  // photos (for the progress line); the jobs queued ahead for it become
  // due. Pages only go forward.
  void startpage(int page, size_t photos);
  // A line of the page shown that fetches nothing (a record refused).
  void say(std::string line);
  // A photo of the page shown: its `line`, then saveimage(url, dir), which
  // prints its own. Where no worker thread can be had, the photo is
  // fetched here, as one at a time does, once every line before it is
  // shown.
  void fetch(std::string line, std::string url);
  // Both return once few enough lines are queued ahead of those shown, so
  // that a page of any length holds a bounded number, whatever its lines.

  // Whether a photo of the page shown has been got or found present.
  bool sure();
  // Work queued ahead, for `page` (the one shown, or the next): `work`
  // runs on a worker when one is free and every job before it has
  // started, its lines held. The next page's are shown once it is shown;
  // the page shown's (its snapshot) once released. Returns its number.
  size_t ahead(int page, std::function<void()> work);
  void release(size_t number);
  // A line and a photo of the next page, queued ahead without waiting:
  // false, and nothing queued, when the queue is full. The photo's file
  // is kept only once the page shown is decided (decide), and dropped if
  // that page ends the walk.
  bool aheadsay(int page, std::string line);
  // `photo` is its place among the `photos` its page lists.
  bool aheadfetch(int page, std::string line, std::string url, size_t photo, size_t photos);
  // The page shown has its count: the work queued ahead for later pages
  // goes on (`goon`), or is dropped unseen, with the page's own held
  // work: what runs stops before its next request and keeps no file.
  void decide(bool goon);

  // Returns once every job of the page shown that is due is done and its
  // lines shown, calling `meanwhile` (on this thread) each time it wakes
  // while waiting: the sum of the page's saveimage answers. An exception
  // a photo's fetch threw is thrown here (or by say or fetch), once the
  // lines before it are shown and no photo is in flight.
  int waitall(const std::function<void()>& meanwhile = nullptr);
  // How many of those answers rest on photos that stood there before.
  int present();
  // Returns once job `number` (of ahead) is done, its lines and those of
  // every job before it shown.
  void waitfor(size_t number);

 private:
  static constexpr size_t nothing = static_cast<size_t>(-1);
  // A line, a photo or a piece of work of a page. Jobs are counted from
  // the walk's first; those shown and done leave the queue.
  struct Job {
    int page = 0;
    std::string url;               // a photo's; "" for a line or a piece of work
    std::function<void()> work;    // a piece of work's
    size_t photo = 0, photos = 0;  // which photo of how many the page lists
    size_t after = nothing;        // an earlier job of the same photo, to be done first
    bool held = false;             // its lines wait for release
    bool gated = false;            // a photo of a page ahead: kept once the page before is decided
    bool dropped = false;          // its page is not shown: its lines never are
    std::string out;               // its lines, as printed
    size_t shown = 0;
    bool started = false, done = false;
    int got = 0;
    bool present = false;  // its answer rests on what stood there before
    std::exception_ptr failure;
  };

  Job& at(size_t i) { return queue_[i - base_]; }
  size_t end() const { return base_ + queue_.size(); }
  bool due(const Job& job) const { return job.page <= shown_ && !job.held && !job.dropped; }
  int limit() const;
  bool startable(size_t i);
  void add(Job job, bool wait);
  void fetchhere(const std::string& line, const std::string& url);
  void work();
  void run(Job& job);
  int photo(Job& job);
  void drain(size_t ahead, const std::function<void()>& meanwhile = nullptr, size_t through = nothing);
  void showprogress();
  void tellpage();
  bool startworkers();
  void stopworkers();

  std::string dir_;
  int jobs_;
  std::mutex mutex_;  // guards every member below
  std::condition_variable changed_;
  std::deque<Job> queue_;  // references stay valid as it grows and shrinks at its ends
  size_t base_ = 0;        // the number of the job at its front
  size_t next_ = 0;        // no job before it is still to start
  int running_ = 0;
  int shown_ = 0;      // the page shown
  size_t photos_ = 0;  // how many photos it lists
  size_t listed_ = 0;  // its photos queued so far
  size_t photosdone_ = 0;
  size_t rundone_ = 0;         // the photos done on the pages shown before
  int got_ = 0, present_ = 0;  // the page's answers, and those of photos found present
  bool sure_ = false;
  int decided_ = 0;                     // the last page decided to go on from
  std::atomic<bool> walkended_{false};  // a page ended the walk, or the queue goes
  bool stop_ = false;
  std::deque<size_t> tasks_;                        // the pieces of work queued ahead, not yet started
  std::unordered_map<std::string, size_t> lastof_;  // of each photo not yet done, its last job
  std::chrono::steady_clock::time_point drawn_{};
  std::vector<std::thread> workers_;
};
