#include "photoqueue.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "fetch.h"
#include "platform/services.h"

namespace {

constexpr auto redraw = std::chrono::milliseconds(250);
// How many jobs per photo at once may wait to be shown: a page of any
// length holds that many, and the photos in flight are never held up.
constexpr size_t aheadmost = 16;

// A photo's lines as its fetch prints them, held for the queue to show
// when they are due, and its body's progress line, which the queue draws
// on its own thread with what else is in flight.
class HeldLines final : public Console {
 public:
  HeldLines(std::mutex* mutex, std::condition_variable* changed, std::string* out, std::string* progress)
      : mutex_(mutex), changed_(changed), out_(out), progress_(progress) {}
  void print(std::string_view text) override {
    {
      std::lock_guard<std::mutex> lock(*mutex_);
      out_->append(text);
    }
    changed_->notify_all();
  }
  void flush() override {}
  void showprogress(std::string_view line) override {
    std::lock_guard<std::mutex> lock(*mutex_);
    progress_->assign(line);
  }
  void clearprogress() override { showprogress(""); }

 private:
  std::mutex* mutex_;
  std::condition_variable* changed_;
  std::string* out_;
  std::string* progress_;
};

}  // namespace

PhotoQueue::PhotoQueue(std::string dir, int jobs, size_t photos)
    : dir_(std::move(dir)), jobs_(jobs), photos_(photos) {}

PhotoQueue::~PhotoQueue() { stopworkers(); }

// Halved for every answer that said the service is busy, never below 1.
int PhotoQueue::limit() const {
  int n = jobs_;
  for (int busy = http().busyanswers(); busy > 0 && n > 1; --busy) n /= 2;
  return n;
}

void PhotoQueue::say(std::string line) {
  if (jobs_ == 1) {
    console().print(line);
    return;
  }
  Job job;
  job.out = std::move(line);
  job.started = job.done = true;
  add(std::move(job));
}

void PhotoQueue::fetch(std::string line, std::string url) {
  if (jobs_ == 1 || !startworkers()) {
    fetchhere(line, url);
    return;
  }
  Job job;
  job.out = std::move(line);
  job.url = std::move(url);
  add(std::move(job));
}

// Lines and photos alike wait in the queue, and the caller waits while
// too many do.
void PhotoQueue::add(Job job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!job.url.empty()) {
      job.photo = ++listed_;
      // A second record of a photo waits for the first, whose file it then
      // finds, as one at a time would.
      auto [last, fresh] = lastof_.try_emplace(job.url, end());
      if (!fresh) job.after = std::exchange(last->second, end());
    }
    queue_.push_back(std::move(job));
  }
  changed_.notify_all();
  drain(aheadmost * static_cast<size_t>(jobs_));
}

// One at a time: every line before it shown, its line, then the photo.
void PhotoQueue::fetchhere(const std::string& line, const std::string& url) {
  drain(0);
  console().print(line);
  ScopedProgressLabel label(++listed_, photos_);
  ScopedListPlace place(listed_);
  got_ += saveimage(url, dir_);
}

// With the lock held.
bool PhotoQueue::startable(size_t i) {
  const Job& job = at(i);
  return !job.started && (job.after == nothing || job.after < base_ || at(job.after).done);
}

// One more worker for each photo queued, up to the jobs allowed; one that
// cannot be started leaves the photos to those that could. False when
// there is none.
bool PhotoQueue::startworkers() {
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
  }
  changed_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
  stop_ = false;
}

// Takes the first photo that may start, in list order, while fewer than
// the limit are in flight.
void PhotoQueue::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    next_ = std::max(next_, base_);
    while (next_ < end() && at(next_).started) ++next_;
    size_t i = next_;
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
    ++photosdone_;
    if (auto last = lastof_.find(job.url); last != lastof_.end() && last->second == i) lastof_.erase(last);
    job.done = true;
    changed_.notify_all();
  }
}

// Nothing is thrown out of a worker: what a fetch throws is kept for
// drain, which throws it in its turn.
void PhotoQueue::run(Job& job) {
  HeldLines held(&mutex_, &changed_, &job.out, &job.progress);
  ScopedThreadConsole own(&held);
  ScopedProgressLabel label(job.photo, photos_);
  ScopedListPlace place(job.photo);
  try {
    job.got = saveimage(job.url, dir_);
  } catch (...) {
    job.failure = std::current_exception();
  }
}

// With the lock held, at most four times a second: the photos done of the
// page and the progress of the first one in flight that draws one.
void PhotoQueue::showprogress() {
  auto now = std::chrono::steady_clock::now();
  if (now - drawn_ < redraw) return;
  drawn_ = now;
  for (size_t i = base_; i < std::min(next_, end()); ++i) {
    const Job& job = at(i);
    if (job.done || job.progress.empty()) continue;
    console().showprogress(std::to_string(photosdone_) + " of " + std::to_string(photos_) + " done; " +
                           job.progress);
    return;
  }
}

// Shows the lines that are due, in order, and returns once no more than
// `ahead` jobs wait to be shown.
void PhotoQueue::drain(size_t ahead) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (queue_.size() > ahead) {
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
      queue_.pop_front();
      ++base_;
      continue;
    }
    lock.unlock();
    console().flush();  // what the run waits on has been shown
    lock.lock();
    showprogress();
    if (job.shown == job.out.size() && !job.done) changed_.wait_for(lock, redraw);
  }
}

int PhotoQueue::waitall() {
  if (jobs_ == 1) return got_;
  drain(0);
  console().clearprogress();
  stopworkers();
  return got_;
}
