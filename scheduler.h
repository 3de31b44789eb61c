// The walk's scheduler: the lines, photos and list and snapshot requests
// of the walk's pages, run up to a number at once on threads of their
// own, and their lines shown in the order one at a time prints them, byte
// for byte. The page being shown takes the lines and photos of its
// records; the next page's work (its list, its photos) and the page's own
// snapshot may be queued ahead, to run while the page's last photos are
// in flight, their lines held until their turn, or dropped unseen if the
// walk ends first. One at a time is exactly that: each line printed, each
// photo fetched, in turn, on the walk's own thread.
//
// Each job has one state, which moves one way:
//   queued -> running -> done -> (shown, and gone)
//   queued -> dropped; running -> cut -> dropped; done -> dropped
// A job's turn says when its lines are shown: its page's, or, for a
// page's snapshot, once that page is counted and yields.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pagecount.h"

class Scheduler {
 public:
  // Photos go to `dir`, up to `jobs` at once (1 or more); every answer 429
  // or 503 the service has had halves that, down to 1. `rundone` photos of
  // the run are done before its first page (for the progress line).
  Scheduler(std::string dir, int jobs, size_t rundone = 0);
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // The page whose lines are shown from now on: the jobs queued ahead for
  // it become due. Pages only go forward.
  void showpage(int page);
  // The page shown lists `photos` photos (for the progress line).
  void listed(size_t photos);
  // A line of the page shown that fetches nothing (a record refused).
  void say(std::string line);
  // A photo of the page shown: its `line`, then saveimage(url, dir), which
  // prints its own. Where no worker thread can be had, the photo is
  // fetched here, as one at a time does, once every line before it is
  // shown. Both return once few enough lines are queued ahead of those
  // shown, so that a page of any length holds a bounded number.
  void fetch(std::string line, std::string url);

  // Whether a photo of the page shown has answered 1.
  bool sure();
  // Work queued ahead: the next page's list, or the page shown's snapshot
  // (`snapshot`), run on a worker as soon as one is free, ahead of the
  // photos waiting; its lines are held until its turn. Returns its number.
  size_t ahead(int page, bool snapshot, std::function<void()> work);
  // A line and a photo of the next page, queued ahead without waiting:
  // false, and nothing queued, when the queue is full. The photo's file is
  // kept only once the page shown goes on (goon); `photo` is its place
  // among the photos its page lists.
  bool sayahead(int page, std::string line);
  bool fetchahead(int page, std::string line, std::string url, size_t photo);

  // Returns once every job of the page shown is done and its lines shown,
  // calling `meanwhile` (on this thread) as it waits and once at the end:
  // the page's count, to be settled. An exception a photo's fetch threw is
  // thrown here (or by say or fetch), once the lines before it are shown
  // and no photo is in flight.
  PageCount waitall(const std::function<void()>& meanwhile = nullptr);
  // The snapshot's turn: its lines shown as they come, until job `number`
  // (of ahead) is done.
  void showsnapshot(size_t number);
  // Returns once job `number` (of ahead) is done, its lines and those of
  // every job before it shown.
  void waitfor(size_t number);
  // The page shown is counted: the walk goes on to the next page, whose
  // photos fetched ahead may now keep their files; or it ends here, and
  // every job ahead is dropped unseen, what runs cut short.
  void goon();
  void end();
  // The photos of the run done on the pages counted so far.
  size_t rundone();

 private:
  static constexpr size_t nothing = static_cast<size_t>(-1);
  enum class State { queued, running, cut, done, dropped };
  // A line, a photo or a piece of work of a page. Jobs are counted from
  // the walk's first; those shown and done leave the queue.
  struct Job {
    int page = 0;
    int turn = 0;  // when its lines are shown: twice its page, once more for a snapshot
    State state = State::queued;
    std::string url;             // a photo's; "" for a line or a piece of work
    std::function<void()> work;  // a piece of work's
    size_t photo = 0;            // which photo of those the page lists, from 1
    size_t after = nothing;      // an earlier job of the same photo, to be done first
    int afterpage = 0;           // its page: when earlier, that page is counted first
    std::string out;             // its lines, as printed
    size_t shown = 0;            // how much of them
    std::exception_ptr failure;
  };

  static int turnof(int page) { return 2 * page; }
  Job& at(size_t i) { return queue_[i - base_]; }
  size_t tail() const { return base_ + queue_.size(); }  // the number of the next job queued
  bool due(const Job& job) const { return job.turn <= turn_ && job.state != State::dropped; }
  int limit() const;
  bool startable(size_t i);
  size_t add(Job job, bool wait);
  bool full() const;
  void fetchhere(const std::string& line, const std::string& url);
  void work();
  void run(Job& job);
  bool maykeep(int page);
  void drain(size_t ahead, const std::function<void()>& meanwhile = nullptr, size_t through = nothing);
  void showprogress();
  void tellprogress();
  bool startworkers();
  void stopworkers();

  const std::string dir_;
  const int jobs_;
  std::mutex mutex_;  // guards every member below
  std::condition_variable changed_;
  std::deque<Job> queue_;  // references stay valid as it grows and shrinks at its ends
  size_t base_ = 0;        // the number of the job at its front
  size_t next_ = 0;        // no job before it is still to start
  int running_ = 0;
  int page_ = 0;                     // the page shown
  int turn_ = 0;                     // the turn shown: jobs of a later one are ahead
  int goneon_ = 0;                   // the last page counted that the walk went on from
  size_t photos_ = 0;                // how many photos the page shown lists
  size_t listedsofar_ = 0;           // of them, those queued
  size_t rundone_;                   // the photos done on the pages counted before
  std::map<int, PageCount> counts_;  // each page's answers, as they come
  std::deque<size_t> tasks_;         // the pieces of work queued ahead, not yet started
  // Of each photo of a page not yet counted, its last job and its page:
  // a later job of the same photo waits for it.
  std::unordered_map<std::string, std::pair<size_t, int>> lastof_;
  // Work ahead is no longer wanted (the walk ended, or the scheduler goes):
  // what runs of it stops before its next request, its transfer cut.
  std::atomic<bool> cut_{false};
  bool stop_ = false;  // the workers end
  std::chrono::steady_clock::time_point drawn_{};
  std::vector<std::thread> workers_;
};
