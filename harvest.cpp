#include "harvest.h"

#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "fetch.h"
#include "platform/files.h"
#include "platform/pattern.h"
#include "platform/platform.h"
#include "recordscan.h"
#include "settings.h"

namespace {

// No record of the service comes near this; one that does is no record.
constexpr size_t longestrecord = 16 << 20;

// A record's position: at least two digits, then a blank. Formed by hand:
// printf's format machinery showed over a page of 50,000 records.
std::string position(size_t i) {
  std::string text = std::to_string(i);
  if (i < 10) text.insert(text.begin(), '0');
  text += ' ';
  return text;
}

void removefirst(std::string* text, std::string_view what) {
  size_t at = text->find(what);
  if (at != std::string::npos) text->erase(at, what.size());
}

// The patterns are fixed, so each is compiled once for the run at its place
// of use; matching is the same as compiling it anew every time.
std::string idof(std::string_view record) {
  static const Pattern head(R"({"id":"[0-9]+","short_id")");
  static const Pattern nondigit("[^0-9]");
  return nondigit.replaceall(head.findfirst(record), "");
}

std::string typetextof(std::string_view record) {
  static const Pattern member(R"("type":".*?")");
  std::string tp(member.findfirst(record));
  removefirst(&tp, R"("type":")");
  removefirst(&tp, "\"");
  return tp;
}

bool accepted(const std::string& id, const std::string& tp) {
  return !id.empty() && (tp == "jpg" || tp == "png" || tp == "gif");
}

std::string photourl(const std::string& id, const std::string& tp) {
  return "http://" + std::string(imagehost) + "/photos/large/" + id + "." + tp;
}

// What the records give, each its id and its type text, kept back to back
// in one text: a list of a million records takes a few bytes more than
// their ids and types, not a few allocations each.
class Harvested {
 public:
  void add(std::string_view id, std::string_view tp) {
    texts_.append(id);
    ends_.push_back(texts_.size());
    texts_.append(tp);
    ends_.push_back(texts_.size());
  }
  size_t size() const { return ends_.size() / 2; }
  std::string id(size_t i) const { return part(2 * i); }
  std::string tp(size_t i) const { return part(2 * i + 1); }

 private:
  std::string part(size_t n) const {
    size_t from = n == 0 ? 0 : ends_[n - 1];
    return texts_.substr(from, ends_[n] - from);
  }
  std::string texts_;
  std::vector<size_t> ends_;
};

// The cause of the exception being handled, for its line; a fixed text,
// as memory may be what ran out.
const char* causeofcurrent() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return "out of memory";
  } catch (const std::length_error&) {
    return "out of memory";
  } catch (...) {
    return "unexpected failure";
  }
}

// The records of a list body, scanned as it arrives: only what a record
// gives is held, never the body. The scan stops, and the transfer with it,
// when a record runs past its bound or the list does not fit in memory;
// nothing is thrown into the HTTP client.
class RecordReader : public BodyReader {
 public:
  RecordReader()
      : scan_([this](std::string_view record) { found_.add(idof(record), typetextof(record)); },
              longestrecord) {}

  bool begin(const HttpAnswer&) override { return true; }

  bool take(std::string_view piece) override {
    try {
      if (!scan_.add(piece)) stopped_ = "a record longer than 16 MiB";
    } catch (...) {
      stopped_ = causeofcurrent();
    }
    return stopped_ == nullptr;
  }

  // The records found, or false with the line to print when the scan
  // stopped; a failed read leaves what arrived, and that is scanned.
  bool records(Harvested* found, std::string* failure) {
    if (stopped_) {
      *failure = std::string("[ERROR] json list not read: ") + stopped_;
      return false;
    }
    *found = std::move(found_);
    return true;
  }

 private:
  Harvested found_;
  RecordScan scan_;
  const char* stopped_ = nullptr;  // a fixed text: memory may be what ran out
};

// Replaces the page's XML snapshot by a fresh copy; an earlier copy is kept
// when no new one could be stored.
void pagesnapshot(const std::string& username, int page, const std::string& dir) {
  os().print("save xml...\n");
  std::string snapshot = dir + std::to_string(page) + ".xml";
  // An earlier snapshot file is set aside, not deleted, so that a failed
  // fetch does not lose it; out of the way, the fetch below is always
  // fresh. Anything else there is deleted as a file is: a directory stays,
  // and saveimage then finds its path taken.
  std::string aside = snapshot + ".old", ignored;
  if (os().isregularfile(snapshot)) {
    os().renamefile(snapshot, aside, &ignored);
  } else {
    os().removefile(snapshot, &ignored);
  }
  std::string pagetext = std::to_string(page);
  std::string xmlurl = "http://" + std::string(apihost) + "/2/users/show.xml?username=" + username +
                       "&page=" + pagetext + "&dammy=/" + pagetext + ".xml";
  saveimage(xmlurl, dir);  // its count is not the page's
  // The earlier copy goes once the fresh one is on the disk, which may be
  // with the next page's photos; it is put back when there is none.
  os().supersede(aside, snapshot);
}

// savedata's steps; any exception ends the page.
int harvest(const std::string& username, int page) {
  int rtn = 0;
  std::string dir = exportdir(username);
  os().print("get json...\n");
  std::string jsonurl = "http://" + std::string(apihost) + "/2/users/show.json?username=" + username +
                        "&page=" + std::to_string(page);
  RecordReader reader;
  // The last attempt's body is scanned whatever its status.
  HttpResult got = getretry(jsonurl, &reader, true);
  if (got.answer.status == 0) {
    os().print("[ERROR] json not not found" + got.error + "\n");
    return 0;
  }
  Harvested ids;
  std::string failure;
  if (!reader.records(&ids, &failure)) {
    os().print(failure + "\n");
    return 0;
  }
  for (size_t i = 0; i < ids.size(); ++i) {
    std::string id = ids.id(i), tp = ids.tp(i);
    if (accepted(id, tp)) {
      std::string url = photourl(id, tp);
      os().print(position(i) + url + "\n");
      rtn += saveimage(url, dir);
    } else {
      os().print(position(i) + "[ERROR] id=" + id + " , type=" + tp + "\n");
    }
  }
  os().seal();  // the photos go to the disk while the snapshot is fetched
  if (rtn != 0) pagesnapshot(username, page, dir);
  rtn -= unsettled();  // a photo counts once it is on the disk under its name
  return rtn;
}

}  // namespace

std::string exportdir(const std::string& username) {
  return std::string(".") + dirseparator + username + dirseparator;
}

// No exception ends the run: one that stops a page is its last line, and
// the walk goes on as after a failed page.
int savedata(std::string username, int page) {
  try {
    return harvest(username, page);
  } catch (...) {
    os().print("[ERROR] page " + std::to_string(page) + " not finished: " + causeofcurrent() + "\n");
  }
  return 0;
}
