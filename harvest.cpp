#include "harvest.h"

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "fetch.h"
#include "frontier.h"
#include "listpage.h"
#include "pagecount.h"
#include "platform/services.h"
#include "platform/threads.h"
#include "scheduler.h"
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

// A page's records on their way into the scheduler, and its list's
// request when that was made ahead.
struct Walk::Feed {
  explicit Feed(int p) : page(p) {}
  int page;
  std::shared_ptr<ListPage> list = std::make_shared<ListPage>();
  size_t task = 0;   // the list's work in the scheduler, when asked for ahead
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
      plan_(std::make_unique<Scheduler>(dir_, jobs)) {}

// The scheduler goes first: its workers end before what they fill.
Walk::~Walk() { plan_.reset(); }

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
  size_t rundone = plan_->rundone();
  plan_.reset();
  next_.reset();
  snapshot_.reset();
  plan_ = std::make_unique<Scheduler>(dir_, jobs_, rundone);
}

// savedata's steps: the list, each record's line and photo, the count once
// the photos are on the disk, and the snapshot of a page that yields. The
// page's count is settled here, once; a page of videos alone is not the
// end of the list.
int Walk::harvest(int page, bool* nophoto) {
  plan_->showpage(page);
  std::unique_ptr<Feed> records = listof(page);
  notelist(page, *records);
  const ListPage& list = *records->list;
  if (!list.ok) {
    plan_->end();
    return 0;
  }
  if (frontier_)
    frontier_->listed(page, list.status, list.ids, list.listed);  // before any later page is asked for
  *nophoto = list.ids.size() > 0 && list.listed == 0;
  plan_->listed(list.listed);
  feed(*records, false);  // each photo's line, then saveimage, in list order
  PageCount count = plan_->waitall([&] {
    goahead(page, *nophoto);
    if (next_) feed(*next_, true);
  });
  int rtn = count.settle(lostonway());
  tally_.present += count.present();
  if (rtn != 0 || *nophoto) tally_.endpage = 0;  // the walk goes on past it
  if (rtn == 0) {
    snapshot_.reset();
    if (*nophoto) {
      plan_->goon();
    } else {
      plan_->end();
      next_.reset();
    }
    return 0;
  }
  pagesnapshot(page);
  lostonway();  // the snapshot counts on no page; an earlier copy comes back here when no fresh one was kept
  plan_->goon();
  return rtn;
}

// The page's list: the one asked for ahead, its lines shown as they come,
// or asked for now.
std::unique_ptr<Walk::Feed> Walk::listof(int page) {
  std::unique_ptr<Feed> records = std::move(next_);
  if (records && records->page == page) {
    plan_->waitfor(records->task);
    return records;
  }
  records = std::make_unique<Feed>(page);
  ScopedProgressLabel label(listjob(page));
  readlist(jsonurlof(username_, page), records->list.get());
  return records;
}

// Should the page end the walk, the word at the end tells why.
void Walk::notelist(int page, const Feed& records) {
  const ListPage& list = *records.list;
  if (list.status != 200) {
    tally_.endpage = page;
    tally_.endstatus = list.status;
    tally_.endanswer = list.said;
  }
  if (list.ok) tally_.listed += static_cast<int>(list.listed);
}

// The records not yet queued: the page shown's all, waiting while too many
// lines are held; the next page's as long as the scheduler takes them,
// once its list has come.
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
        plan_->fetch(std::move(line), std::move(url));
      } else if (plan_->fetchahead(records.page, std::move(line), std::move(url), records.photo + 1)) {
        ++records.photo;
      } else {
        return;
      }
    } else {
      std::string line = position(i) + "[ERROR] id=" + id + " , type=" + tp + "\n";
      if (!ahead) {
        plan_->say(std::move(line));
      } else if (!plan_->sayahead(records.page, std::move(line))) {
        return;
      }
    }
  }
}

// What may run ahead, said once: when the page shown is sure to be passed
// (a photo has answered 1, or it lists no photo) and its records are all
// queued, its snapshot and the next page's list are asked for; the next
// page's photos follow as its list comes (feed). A snapshot whose earlier
// copy could not be set aside is not asked for: one at a time would find
// it standing and ask for nothing.
void Walk::goahead(int page, bool nophoto) {
  if (!ahead_ || askedahead_ == page || page >= lastpage_ || !(nophoto || plan_->sure())) return;
  askedahead_ = page;  // once, whatever is asked: a snapshot's clear path is looked at once
  if (!nophoto) {
    std::string url = xmlurlof(username_, page), path = dir_ + std::to_string(page) + ".xml";
    if (files().clearable(path)) {
      auto snapshot = std::make_shared<Snapshot>();
      snapshot->task = plan_->ahead(page, true, [snapshot, url, path, page] {
        ScopedProgressLabel label(snapshotjob(page));
        snapshot->pending = std::make_unique<PendingSave>(url, path);
      });
      snapshot_ = std::move(snapshot);
    }
  }
  if (frontier_ && frontier_->holds(page)) return;  // an update walk's last page: no list past it
  auto next = std::make_unique<Feed>(page + 1);
  std::shared_ptr<ListPage> list = next->list;
  std::string url = jsonurlof(username_, page + 1);
  next->task = plan_->ahead(page + 1, false, [list, url, page] {
    ScopedProgressLabel label(listjob(page + 1));
    readlist(url, list.get());
  });
  next_ = std::move(next);
}

// Deletes the page's XML file and has saveimage fetch it anew, or keeps
// the fresh copy fetched ahead. The earlier copy is only set aside
// meanwhile, and comes back when no fresh one reaches the disk.
void Walk::pagesnapshot(int page) {
  console().print("save xml...\n");
  ScopedProgressLabel label(snapshotjob(page));
  std::string path = dir_ + std::to_string(page) + ".xml";
  files().retire(path);
  std::shared_ptr<Snapshot> snapshot = std::move(snapshot_);
  if (!snapshot) {
    saveimage(xmlurlof(username_, page), dir_);  // its count is not the page's
    return;
  }
  plan_->showsnapshot(snapshot->task);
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
