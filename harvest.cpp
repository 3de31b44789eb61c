#include "harvest.h"

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "fetch.h"
#include "frontier.h"
#include "listpage.h"
#include "photoqueue.h"
#include "platform/services.h"
#include "platform/threads.h"
#include "settings.h"

namespace {

// A record's position: at least two digits, then a blank. Formed by hand:
// printf's format machinery showed over a page of 50,000 records.
std::string position(size_t i) {
  std::string text = std::to_string(i);
  if (i < 10) text.insert(text.begin(), '0');
  text += ' ';
  return text;
}

bool isphototype(std::string_view tp) { return tp == "jpg" || tp == "png" || tp == "gif"; }

bool accepted(const std::string& id, const std::string& tp) { return !id.empty() && isphototype(tp); }

std::string photourl(const std::string& id, const std::string& tp) {
  return "http://" + std::string(imagehost) + "/photos/large/" + id + "." + tp;
}

std::string jsonurlof(const std::string& username, int page) {
  return "http://" + std::string(apihost) + "/2/users/show.json?username=" + username +
         "&page=" + std::to_string(page);
}

std::string xmlurlof(const std::string& username, int page) {
  std::string pagetext = std::to_string(page);
  return "http://" + std::string(apihost) + "/2/users/show.xml?username=" + username + "&page=" + pagetext +
         "&dammy=/" + pagetext + ".xml";
}

// A list page's records, read by whichever thread asked for it; `done`
// tells another thread that they may be read.
struct ListPage {
  RecordList ids;
  size_t listed = 0;  // the photo records among them
  bool ok = false;
  int status = 0;    // of the last answer; 0: none came
  std::string said;  // what it said, or why none came
  std::atomic<bool> done{false};
};

// Asks for the list at `url` and reads its records, printing the lines of
// the request. The last attempt's body is scanned whatever its status.
void readlist(const std::string& url, ListPage* list) {
  console().print("get json...\n");
  RecordReader reader;
  HttpResult got = getretry(url, &reader, true);
  list->status = got.answer.status;
  list->said =
      got.answer.status == 0 ? got.error : std::to_string(got.answer.status) + " " + got.answer.reason;
  std::string failure;
  if (got.answer.status == 0) {
    console().print("[ERROR] json not not found" + got.error + "\n");
  } else if (!reader.records(&list->ids, &failure)) {
    console().print(failure + "\n");
  } else {
    list->ok = true;
    for (size_t i = 0; i < list->ids.size(); ++i) list->listed += isphototype(list->ids.tpview(i));
  }
  list->done = true;
}

}  // namespace

// A page's records on their way into the queue, and its list's request
// when that was made ahead.
struct Walk::Feed {
  explicit Feed(int p) : page(p) {}
  int page;
  std::shared_ptr<ListPage> list = std::make_shared<ListPage>();
  size_t task = 0;   // the list's work in the queue, when asked for ahead
  size_t next = 0;   // the first record not yet queued
  size_t photo = 0;  // the photos queued ahead
};

// A page's snapshot, asked for before its count was known: its body waits
// in a file that is kept only once the count is not 0.
struct Walk::Snapshot {
  size_t task = 0;
  std::unique_ptr<PendingSave> pending;  // none when the path could not be cleared
};

std::string exportdir(const std::string& username) {
  return std::string(".") + dirseparator + username + dirseparator;
}

Walk::Walk(std::string username, int jobs, bool ahead, int lastpage)
    : username_(std::move(username)),
      dir_(exportdir(username_)),
      jobs_(jobs),
      lastpage_(lastpage),
      ahead_(ahead && jobs > 1 && severalthreads()),
      queue_(std::make_unique<PhotoQueue>(dir_, jobs)) {}

// The queue goes first: its workers end before what they fill.
Walk::~Walk() { queue_.reset(); }

// No exception ends the run: one that stops a page is its last line, and
// the walk goes on as after a failed page, nothing asked for ahead kept.
int Walk::savedata(int page, bool* nophoto) {
  bool none = false;
  if (!nophoto) nophoto = &none;
  *nophoto = false;
  try {
    return harvest(page, nophoto);
  } catch (...) {
    *nophoto = false;
    console().print("[ERROR] page " + std::to_string(page) + " not finished: " + causeofcurrent() + "\n");
    startover();
  }
  return 0;
}

void Walk::startover() {
  queue_.reset();
  next_.reset();
  snapshot_.reset();
  queue_ = std::make_unique<PhotoQueue>(dir_, jobs_);
}

// savedata's steps. A page's count is what reached the disk under its
// name; only a page that yields takes its snapshot.
int Walk::harvest(int page, bool* nophoto) {
  std::unique_ptr<Feed> records;
  queue_->startpage(page, 0);
  if (next_ && next_->page == page) {
    records = std::move(next_);
    queue_->waitfor(records->task);  // its lines shown as they come
  } else {
    next_.reset();
    records = std::make_unique<Feed>(page);
    readlist(jsonurlof(username_, page), records->list.get());
  }
  const ListPage& list = *records->list;
  if (list.status != 200) {  // should the page end the walk, the word at the end tells why
    tally_.endpage = page;
    tally_.endstatus = list.status;
    tally_.endanswer = list.said;
  }
  if (!list.ok) return 0;
  if (frontier_)
    frontier_->listed(page, list.status, list.ids, list.listed);  // before any later page is asked for
  *nophoto = list.ids.size() > 0 && list.listed == 0;
  tally_.listed += static_cast<int>(list.listed);
  queue_->startpage(page, list.listed);
  feed(*records, false);  // each photo's line, then saveimage, in list order
  auto meanwhile = [&] {
    goahead(page, *nophoto);
    if (next_) feed(*next_, true);
  };
  meanwhile();
  int rtn = queue_->waitall(meanwhile);
  goahead(page, *nophoto);  // where the page's photos were done before the queue was looked at
  tally_.present += queue_->present();
  rtn -= lostonway();
  if (rtn != 0 || *nophoto) tally_.endpage = 0;  // the walk goes on past it
  if (rtn == 0) {
    queue_->decide(*nophoto);  // a page of videos alone is not the end of the list
    if (!*nophoto) next_.reset();
    snapshot_.reset();
    return 0;
  }
  pagesnapshot(page);
  // The snapshot counts on no page; an earlier copy comes back here when
  // no fresh one was kept.
  rtn -= lostonway();
  queue_->decide(true);
  return rtn;
}

// The records not yet queued: the page shown's all, waiting while too many
// lines are held; the next page's as long as the queue takes them, once
// its list has come.
void Walk::feed(Feed& records, bool ahead) {
  const ListPage& list = *records.list;
  if (!list.done || !list.ok) return;
  for (; records.next < list.ids.size(); ++records.next) {
    size_t i = records.next;
    std::string id = list.ids.id(i), tp = list.ids.tp(i);
    if (accepted(id, tp)) {
      std::string url = photourl(id, tp);
      std::string line = position(i) + url + "\n";
      if (!ahead) {
        queue_->fetch(std::move(line), std::move(url));
      } else if (queue_->aheadfetch(records.page, std::move(line), std::move(url), records.photo + 1,
                                    list.listed)) {
        ++records.photo;
      } else {
        return;
      }
    } else {
      std::string line = position(i) + "[ERROR] id=" + id + " , type=" + tp + "\n";
      if (!ahead) {
        queue_->say(std::move(line));
      } else if (!queue_->aheadsay(records.page, std::move(line))) {
        return;
      }
    }
  }
}

// Once the page shown is sure to be passed (a photo got or found present,
// or no photo listed) and its records are all queued: its snapshot and
// the next page's list, asked for ahead, once.
void Walk::goahead(int page, bool nophoto) {
  if (!ahead_ || next_ || page >= lastpage_ || !(nophoto || queue_->sure())) return;
  if (frontier_ && frontier_->holds(page)) return;  // an update walk's last page: no list past it
  if (!nophoto) {
    auto snapshot = std::make_shared<Snapshot>();
    std::string url = xmlurlof(username_, page), dir = dir_;
    snapshot->task = queue_->ahead(page, [snapshot, url, dir] {
      // Where the earlier copy could not be set aside, the path stands and
      // one at a time would ask for nothing.
      std::string path = dir + filenameof(url);
      if (files().clearable(path)) snapshot->pending = std::make_unique<PendingSave>(url, path);
    });
    snapshot_ = std::move(snapshot);
  }
  auto next = std::make_unique<Feed>(page + 1);
  std::shared_ptr<ListPage> list = next->list;
  std::string url = jsonurlof(username_, page + 1);
  next->task = queue_->ahead(page + 1, [list, url] { readlist(url, list.get()); });
  next_ = std::move(next);
}

// Deletes the page's XML file and has saveimage fetch it anew, or keeps
// the fresh copy fetched ahead. The earlier copy is only set aside
// meanwhile, and comes back when no fresh one reaches the disk.
void Walk::pagesnapshot(int page) {
  console().print("save xml...\n");
  std::string path = dir_ + std::to_string(page) + ".xml";
  files().retire(path);
  std::shared_ptr<Snapshot> snapshot = std::move(snapshot_);
  if (!snapshot) {
    saveimage(xmlurlof(username_, page), dir_);  // its count is not the page's
    return;
  }
  queue_->release(snapshot->task);
  queue_->waitfor(snapshot->task);
  if (!snapshot->pending) {
    saveimage(xmlurlof(username_, page), dir_);
  } else if (!files().pathexists(path)) {
    snapshot->pending->complete();
  }
}

int savedata(std::string username, int page, int jobs, bool* nophoto) {
  Walk walk(std::move(username), jobs, false, page);
  return walk.savedata(page, nophoto);
}
