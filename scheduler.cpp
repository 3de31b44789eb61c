#include "scheduler.h"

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

// A job's lines as its work prints them, held for the scheduler to show
// when they are due. Its body's progress is the run's (runbodies), which
// the scheduler draws on its own thread with what else is in flight.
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

Scheduler::Scheduler(std::string dir, int jobs, size_t rundone)
    : dir_(std::move(dir)), jobs_(jobs), rundone_(rundone) {}

Scheduler::~Scheduler() { stopworkers(); }

// Halved for every answer that said the service is busy, never below 1.
int Scheduler::limit() const {
  int n = jobs_;
  for (int busy = http().busyanswers(); busy > 0 && n > 1; --busy) n /= 2;
  return n;
}

void Scheduler::showpage(int page) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    page_ = page;
    turn_ = turnof(page);
    photos_ = listedsofar_ = 0;
    for (const Job& job : queue_) listedsofar_ += job.page == page && !job.url.empty();
    tellprogress();
  }
  changed_.notify_all();
}

void Scheduler::listed(size_t photos) {
  std::lock_guard<std::mutex> lock(mutex_);
  photos_ = photos;
  tellprogress();
}

size_t Scheduler::rundone() {
  std::lock_guard<std::mutex> lock(mutex_);
  return rundone_;
}

// With the lock held: how far the page shown and the run are, for the
// progress line.
void Scheduler::tellprogress() {
  auto count = counts_.find(page_);
  size_t done = count == counts_.end() ? 0 : count->second.answered();
  progresspage({page_, done, photos_, rundone_ + done});
}

void Scheduler::say(std::string line) {
  if (jobs_ == 1) {
    console().print(line);
    return;
  }
  Job job;
  job.out = std::move(line);
  job.state = State::done;
  add(std::move(job), true);
}

void Scheduler::fetch(std::string line, std::string url) {
  if (jobs_ == 1 || !startworkers()) {
    fetchhere(line, url);
    return;
  }
  Job job;
  job.out = std::move(line);
  job.url = std::move(url);
  add(std::move(job), true);
}

// With the lock held.
bool Scheduler::full() const { return queue_.size() >= aheadmost * static_cast<size_t>(jobs_); }

bool Scheduler::sayahead(int page, std::string line) {
  Job job;
  job.page = page;
  job.out = std::move(line);
  job.state = State::done;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (full()) return false;
  }
  add(std::move(job), false);
  return true;
}

bool Scheduler::fetchahead(int page, std::string line, std::string url, size_t photo) {
  if (!startworkers()) return false;
  Job job;
  job.page = page;
  job.photo = photo;
  job.out = std::move(line);
  job.url = std::move(url);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (full()) return false;
  }
  add(std::move(job), false);
  return true;
}

size_t Scheduler::ahead(int page, bool snapshot, std::function<void()> work) {
  Job job;
  job.page = page;
  job.turn = turnof(page) + (snapshot ? 1 : 0);
  job.work = std::move(work);
  if (startworkers()) return add(std::move(job), false);
  // No worker: the work is done here, its lines held all the same.
  run(job);
  job.state = State::done;
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.push_back(std::move(job));
  return tail() - 1;
}

void Scheduler::goon() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    goneon_ = page_;
    // The page's photos are counted: a later record of one of them finds
    // its file now, as one at a time would.
    std::erase_if(lastof_, [this](const auto& last) { return last.second.second <= page_; });
  }
  changed_.notify_all();
}

void Scheduler::end() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    cut_ = true;
    for (Job& job : queue_) {
      if (job.turn <= turn_) continue;
      if (job.state == State::running) {
        job.state = State::cut;  // its worker drops it once its work has stopped
      } else {
        job.state = State::dropped;
      }
    }
    counts_.clear();
  }
  changed_.notify_all();
}

bool Scheduler::sure() {
  std::lock_guard<std::mutex> lock(mutex_);
  auto count = counts_.find(page_);
  return count != counts_.end() && count->second.sure();
}

// Lines and photos alike wait in the queue; the page shown's wait while
// too many do. Returns the job's number.
size_t Scheduler::add(Job job, bool wait) {
  size_t number;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    number = tail();
    if (job.page == 0) job.page = page_;  // of the page shown
    if (job.turn == 0) job.turn = turnof(job.page);
    if (!job.url.empty()) {
      if (job.page == page_ && job.photo == 0) job.photo = ++listedsofar_;
      // A second record of a photo waits for the first, whose file it then
      // finds, as one at a time would.
      auto [last, fresh] = lastof_.try_emplace(job.url, number, job.page);
      if (!fresh) {
        std::tie(job.after, job.afterpage) = last->second;
        last->second = {number, job.page};
      }
    }
    if (job.work) tasks_.push_back(number);
    queue_.push_back(std::move(job));
  }
  changed_.notify_all();
  if (wait) drain(aheadmost * static_cast<size_t>(jobs_));
  return number;
}

// One at a time: every line before it shown, its line, then the photo.
void Scheduler::fetchhere(const std::string& line, const std::string& url) {
  drain(0);
  console().print(line);
  size_t number;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    number = ++listedsofar_;
  }
  ScopedProgressLabel label(photojob(page_, number));
  ScopedListPlace place(number);
  std::string path = dir_ + filenameof(url);
  Presence found = Presence::absent;
  int got = savephoto(url, path, &found);
  std::lock_guard<std::mutex> lock(mutex_);
  counts_[page_].answer(path, got, found);
  tellprogress();
}

// With the lock held. A later record of a photo waits for the earlier
// one, and, when that is of the page before, for that page to be counted:
// its presence is then decided where one at a time decides it, never on a
// file of another page still on its way to the disk. A photo of a page
// ahead waits for every job before it to have started: it may hold its
// worker until the page before goes on, which then needs no worker of
// its own.
bool Scheduler::startable(size_t i) {
  const Job& job = at(i);
  if (job.state != State::queued) return false;
  if (job.after != nothing) {
    if (job.after >= base_ && at(job.after).state != State::done) return false;
    if (job.afterpage < job.page && goneon_ < job.page - 1) return false;
  }
  return job.turn <= turn_ || job.work || i == next_;
}

// One more worker for each job queued, up to the jobs allowed; one that
// cannot be started leaves the jobs to those that could. False when there
// is none, or the process may run no more threads than its own.
bool Scheduler::startworkers() {
  if (!severalthreads()) return false;
  if (static_cast<int>(workers_.size()) >= jobs_) return true;
  try {
    workers_.emplace_back([this] { work(); });
  } catch (...) {
  }
  return !workers_.empty();
}

void Scheduler::stopworkers() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    cut_ = true;
  }
  changed_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
}

// Takes the first piece of work queued ahead, else the first job that may
// start, in order, while fewer than the limit are in flight: the next
// page's list and the page's snapshot go out as soon as they are asked
// for, beside the page's photos, not behind them.
void Scheduler::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    next_ = std::max(next_, base_);
    while (next_ < tail() && at(next_).state != State::queued) ++next_;
    while (!tasks_.empty() && (tasks_.front() < base_ || at(tasks_.front()).state != State::queued))
      tasks_.pop_front();
    size_t i = tasks_.empty() ? next_ : tasks_.front();
    if (i != next_ && !startable(i)) i = next_;
    while (i < tail() && !startable(i)) ++i;
    if (i == tail() || running_ >= limit()) {
      changed_.wait(lock);
      continue;
    }
    Job& job = at(i);
    job.state = State::running;
    ++running_;
    bool ahead = job.turn > turn_ || job.work;
    lock.unlock();
    {
      ScopedRetryStop stop(ahead ? &cut_ : nullptr);
      run(job);
    }
    lock.lock();
    --running_;
    job.state = job.state == State::cut ? State::dropped : State::done;
    changed_.notify_all();
  }
}

// Nothing is thrown out of a worker: what a job throws is kept for drain,
// which throws it in its turn.
void Scheduler::run(Job& job) {
  HeldLines held(&mutex_, &changed_, &job.out);
  ScopedThreadConsole own(&held);
  ScopedProgressLabel label(photojob(job.page, job.photo));  // a piece of work labels its own
  ScopedListPlace place(job.photo);
  try {
    if (job.work) {
      job.work();
    } else {
      // A photo of a page ahead keeps its file only once the page before
      // goes on.
      std::string path = dir_ + filenameof(job.url);
      Presence found = Presence::absent;
      int got = savephoto(job.url, path, &found, [&] { return maykeep(job.page); });
      std::lock_guard<std::mutex> lock(mutex_);
      if (job.state != State::cut) counts_[job.page].answer(path, got, found);
      if (job.page == page_) tellprogress();
    }
  } catch (...) {
    job.failure = std::current_exception();
  }
}

bool Scheduler::maykeep(int page) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return cut_ || goneon_ >= page - 1; });
  return !cut_;
}

// With the lock held, at most four times a second: the photos done of the
// page, the run's rate and each body in flight.
void Scheduler::showprogress() {
  auto now = std::chrono::steady_clock::now();
  if (now - drawn_ < redraw) return;
  drawn_ = now;
  std::string line = pageprogress();
  if (!line.empty()) console().showprogress(line);
}

// Shows the lines that are due, in order, and returns once no more than
// `ahead` due jobs wait to be shown, or once job `through` has left.
// Dropped jobs leave unseen.
void Scheduler::drain(size_t ahead, const std::function<void()>& meanwhile, size_t through) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    while (!queue_.empty() && queue_.front().state == State::dropped) {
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
    if (job.state == State::done) {
      if (job.failure) {
        std::exception_ptr failure = job.failure;
        lock.unlock();
        stopworkers();
        std::rethrow_exception(failure);
      }
      queue_.pop_front();
      ++base_;
      continue;
    }
    lock.unlock();
    console().flush();  // what the run waits on has been shown
    if (meanwhile) meanwhile();
    lock.lock();
    showprogress();
    if (job.shown == job.out.size() && job.state != State::done) changed_.wait_for(lock, redraw);
  }
}

void Scheduler::waitfor(size_t number) {
  drain(0, nullptr, number);
  console().clearprogress();
}

void Scheduler::showsnapshot(size_t number) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    turn_ = turnof(page_) + 1;
  }
  changed_.notify_all();
  waitfor(number);
}

PageCount Scheduler::waitall(const std::function<void()>& meanwhile) {
  if (jobs_ != 1) {
    drain(0, meanwhile);
    console().clearprogress();
  }
  if (meanwhile) meanwhile();  // the page's last answers may let work go ahead
  std::lock_guard<std::mutex> lock(mutex_);
  PageCount count = std::move(counts_[page_]);
  counts_.erase(page_);
  rundone_ += count.answered();
  return count;
}
