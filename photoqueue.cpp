#include "photoqueue.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "fetch.h"
#include "platform/progress.h"
#include "platform/services.h"
#include "platform/threads.h"

namespace {

constexpr auto redraw = std::chrono::milliseconds(250);
// How many jobs per photo at once may wait to be shown: a page of any
// length holds that many, and the photos in flight are never held up.
constexpr size_t aheadmost = 16;

// A job's lines as its work prints them, held for the queue to show when
// they are due. Its body's progress is the run's (runbodies), which the
// queue draws on its own thread with what else is in flight.
class HeldLines final : public Console {
 public:
  HeldLines(std::mutex* mutex, std::condition_variable* changed, std::string* out)
      : mutex_(mutex), changed_(changed), out_(out) {}
  void print(std::string_view text) override {
    {
      std::lock_guard<std::mutex> lock(*mutex_);
      out_->append(text);
    }
    changed_->notify_all();
  }
  void flush() override {}
  void showprogress(std::string_view) override {}
  void clearprogress() override {}

 private:
  std::mutex* mutex_;
  std::condition_variable* changed_;
  std::string* out_;
};

}  // namespace

PhotoQueue::PhotoQueue(std::string dir, int jobs) : dir_(std::move(dir)), jobs_(jobs) {}

PhotoQueue::~PhotoQueue() { stopworkers(); }

// Halved for every answer that said the service is busy, never below 1.
int PhotoQueue::limit() const {
  int n = jobs_;
  for (int busy = http().busyanswers(); busy > 0 && n > 1; --busy) n /= 2;
  return n;
}

void PhotoQueue::startpage(int page, size_t photos) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (page != shown_) rundone_ += photosdone_;
    shown_ = page;
    photos_ = photos;
    listed_ = photosdone_ = 0;
    got_ = present_ = 0;
    sure_ = false;
    // What was queued ahead for this page counts for it now.
    for (const Job& job : queue_) {
      if (job.page != page || job.url.empty()) continue;
      ++listed_;
      if (job.done) ++photosdone_;
      if (job.done && job.got == 1) sure_ = true;
    }
    tellpage();
  }
  changed_.notify_all();
}

void PhotoQueue::say(std::string line) {
  if (jobs_ == 1) {
    console().print(line);
    return;
  }
  Job job;
  job.out = std::move(line);
  job.started = job.done = true;
  add(std::move(job), true);
}

void PhotoQueue::fetch(std::string line, std::string url) {
  if (jobs_ == 1 || !startworkers()) {
    fetchhere(line, url);
    return;
  }
  Job job;
  job.out = std::move(line);
  job.url = std::move(url);
  add(std::move(job), true);
}

bool PhotoQueue::aheadsay(int page, std::string line) {
  Job job;
  job.page = page;
  job.out = std::move(line);
  job.started = job.done = true;
  std::lock_guard<std::mutex> lock(mutex_);
  if (queue_.size() >= aheadmost * static_cast<size_t>(jobs_)) return false;
  queue_.push_back(std::move(job));
  return true;
}

bool PhotoQueue::aheadfetch(int page, std::string line, std::string url, size_t photo, size_t photos) {
  if (!startworkers()) return false;
  Job job;
  job.page = page;
  job.photo = photo;
  job.photos = photos;
  job.out = std::move(line);
  job.url = std::move(url);
  job.gated = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queue_.size() >= aheadmost * static_cast<size_t>(jobs_)) return false;
  }
  add(std::move(job), false);
  return true;
}

size_t PhotoQueue::ahead(int page, std::function<void()> work) {
  Job job;
  job.page = page;
  job.work = std::move(work);
  size_t number;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job.held = page <= shown_;
    number = end();
  }
  if (startworkers()) {
    add(std::move(job), false);
    return number;
  }
  // No worker: the work is done here, its lines held all the same.
  run(job);
  job.started = job.done = true;
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.push_back(std::move(job));
  return number;
}

void PhotoQueue::release(size_t number) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (number >= base_ && number < end()) at(number).held = false;
  }
  changed_.notify_all();
}

void PhotoQueue::decide(bool goon) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (goon) {
      decided_ = shown_;
    } else {
      walkended_ = true;
      for (Job& job : queue_) {
        if (job.page <= shown_ && !job.held) continue;
        job.dropped = true;
        if (!job.started) job.started = job.done = true;  // never run
      }
    }
  }
  changed_.notify_all();
}

bool PhotoQueue::sure() {
  std::lock_guard<std::mutex> lock(mutex_);
  return sure_;
}

// Lines and photos alike wait in the queue; the page shown's wait while
// too many do.
void PhotoQueue::add(Job job, bool wait) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!job.url.empty()) {
      if (job.page == 0) {  // of the page shown
        job.page = shown_;
        job.photo = ++listed_;
        job.photos = photos_;
      }
      // A second record of a photo waits for the first, whose file it then
      // finds, as one at a time would.
      auto [last, fresh] = lastof_.try_emplace(job.url, end());
      if (!fresh) job.after = std::exchange(last->second, end());
    } else if (job.page == 0) {
      job.page = shown_;
    }
    if (job.work) tasks_.push_back(end());
    queue_.push_back(std::move(job));
  }
  changed_.notify_all();
  if (wait) drain(aheadmost * static_cast<size_t>(jobs_));
}

// One at a time: every line before it shown, its line, then the photo.
void PhotoQueue::fetchhere(const std::string& line, const std::string& url) {
  drain(0);
  console().print(line);
  size_t number;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    number = ++listed_;
  }
  ScopedProgressLabel label(photojob(shown_, number));
  ScopedListPlace place(number);
  bool present = false;
  int got = saveimage(url, dir_, &present);
  std::lock_guard<std::mutex> lock(mutex_);
  got_ += got;
  present_ += present;
  sure_ = sure_ || got == 1;
  ++photosdone_;
  tellpage();
}

// With the lock held. A photo of a page ahead waits for every job before
// it to have started: it may hold its place until the page before is
// decided, which then needs no place of its own.
bool PhotoQueue::startable(size_t i) {
  const Job& job = at(i);
  if (job.started) return false;
  if (job.after != nothing && job.after >= base_ && !at(job.after).done) return false;
  return !job.gated || i == next_;
}

// One more worker for each job queued, up to the jobs allowed; one that
// cannot be started leaves the jobs to those that could. False when there
// is none, or the process may run no more threads than its own.
bool PhotoQueue::startworkers() {
  if (!severalthreads()) return false;
  if (static_cast<int>(workers_.size()) >= jobs_) return true;
  try {
    workers_.emplace_back([this] { work(); });
  } catch (...) {
  }
  return !workers_.empty();
}

void PhotoQueue::stopworkers() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    walkended_ = true;
  }
  changed_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
}

// Takes the first piece of work queued ahead, else the first job that may
// start, in order, while fewer than the limit are in flight: the next
// page's list and the page's snapshot go out as soon as they are asked
// for, beside the page's photos, not behind them.
void PhotoQueue::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    next_ = std::max(next_, base_);
    while (next_ < end() && at(next_).started) ++next_;
    while (!tasks_.empty() && (tasks_.front() < base_ || at(tasks_.front()).started)) tasks_.pop_front();
    size_t i = tasks_.empty() ? next_ : tasks_.front();
    while (i < end() && !startable(i)) ++i;
    if (i == end() || running_ >= limit()) {
      changed_.wait(lock);
      continue;
    }
    Job& job = at(i);
    job.started = true;
    ++running_;
    lock.unlock();
    run(job);
    lock.lock();
    --running_;
    if (!job.url.empty() && job.page == shown_) ++photosdone_;
    tellpage();
    if (job.page == shown_ && job.got == 1) sure_ = true;
    if (auto last = lastof_.find(job.url); last != lastof_.end() && last->second == i) lastof_.erase(last);
    job.done = true;
    changed_.notify_all();
  }
}

// Nothing is thrown out of a worker: what a job throws is kept for drain,
// which throws it in its turn. Work run ahead stops before its next
// request once the walk has ended.
void PhotoQueue::run(Job& job) {
  HeldLines held(&mutex_, &changed_, &job.out);
  ScopedThreadConsole own(&held);
  ScopedProgressLabel label(photojob(job.page, job.photo));
  ScopedListPlace place(job.photo);
  ScopedRetryStop stop(job.gated || job.work ? &walkended_ : nullptr);
  try {
    if (job.work) {
      job.work();
    } else {
      job.got = photo(job);
    }
  } catch (...) {
    job.failure = std::current_exception();
  }
}

// saveimage; for a photo of a page ahead, its file is kept only once the
// page before is decided to go on from.
int PhotoQueue::photo(Job& job) {
  if (!job.gated) return saveimage(job.url, dir_, &job.present);
  std::string path = dir_ + filenameof(job.url);
  job.present = files().pathexists(path);
  if (job.present) return 1;
  PendingSave save(job.url, path);
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return walkended_ || decided_ >= job.page - 1; });
    if (walkended_) return 0;
  }
  return save.complete();
}

// With the lock held, at most four times a second: the photos done of the
// page, the run's rate and each body in flight.
void PhotoQueue::showprogress() {
  auto now = std::chrono::steady_clock::now();
  if (now - drawn_ < redraw) return;
  drawn_ = now;
  std::string line = pageprogress();
  if (!line.empty()) console().showprogress(line);
}

// With the lock held: how far the page shown and the run are, for the
// progress line.
void PhotoQueue::tellpage() { progresspage({shown_, photosdone_, photos_, rundone_ + photosdone_}); }

// Shows the lines that are due, in order, and returns once no more than
// `ahead` due jobs wait to be shown, or once job `through` has left.
// Dropped jobs leave unseen once done.
void PhotoQueue::drain(size_t ahead, const std::function<void()>& meanwhile, size_t through) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    while (!queue_.empty() && queue_.front().dropped && queue_.front().done) {
      queue_.pop_front();
      ++base_;
    }
    size_t waiting = 0;
    while (waiting < queue_.size() && due(queue_[waiting])) ++waiting;
    if (through != nothing ? base_ > through || waiting == 0 : waiting <= ahead) break;
    Job& job = queue_.front();
    if (job.shown < job.out.size()) {
      std::string text = job.out.substr(job.shown);
      job.shown = job.out.size();
      lock.unlock();
      console().print(text);
      lock.lock();
      continue;
    }
    if (job.done) {
      if (job.failure) {
        std::exception_ptr failure = job.failure;
        lock.unlock();
        stopworkers();
        std::rethrow_exception(failure);
      }
      got_ += job.got;
      present_ += job.present;
      queue_.pop_front();
      ++base_;
      continue;
    }
    lock.unlock();
    console().flush();  // what the run waits on has been shown
    if (meanwhile) meanwhile();
    lock.lock();
    showprogress();
    if (job.shown == job.out.size() && !job.done) changed_.wait_for(lock, redraw);
  }
}

void PhotoQueue::waitfor(size_t number) {
  drain(0, nullptr, number);
  console().clearprogress();
}

int PhotoQueue::present() {
  std::lock_guard<std::mutex> lock(mutex_);
  return present_;
}

int PhotoQueue::waitall(const std::function<void()>& meanwhile) {
  if (jobs_ == 1) return got_;
  drain(0, meanwhile);
  console().clearprogress();
  std::lock_guard<std::mutex> lock(mutex_);
  return got_;
}
