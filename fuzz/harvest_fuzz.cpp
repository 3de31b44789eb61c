// The harvest of one list page, fed any bytes as the JSON body of page 1.
// Every photo is "present", so nothing is fetched beyond the list itself;
// the transcript and the paths looked up must be exactly what a plain
// hand-written scan of the record shape predicts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "harvest.h"
#include "platform/services.h"

namespace {

const std::string listurl = "http://api.framvik.example/2/users/show.json?username=u&page=1";

// Everything stands already; files are never touched.
class AllPresent : public Console, public Files, public Http, public Pauses {
 public:
  std::string_view body;
  std::string transcript;
  std::vector<std::string> requests, lookups;

  HttpResult get(const HttpRequest& request) override {
    requests.push_back(request.url);
    HttpResult got{{200, "OK", {}}, HttpResult::Body::dropped, ""};
    if (request.reader && request.reader->begin(got.answer) && request.reader->take(body))
      got.body = HttpResult::Body::whole;
    return got;
  }
  void print(std::string_view text) override { transcript += text; }
  void flush() override {}
  void showprogress(std::string_view) override {}
  void clearprogress() override {}
  void pause(int, const std::atomic<bool>*) override {}
  bool makedirs(const std::string&, std::string*) override { return true; }
  Presence presence(const std::string& path) override {
    lookups.push_back(path);
    return Presence::ondisk;
  }
  std::unique_ptr<ReplacingFile> replacefile(const std::string&, std::string*) override { std::abort(); }
  void retire(const std::string&) override {}
  SmallRead readsmall(const std::string&, size_t, std::string*, std::string*) override { std::abort(); }
  bool replacedurably(const std::string&, std::string_view, std::string*) override { std::abort(); }
  void settle(std::vector<LostFile>*) override {}
  bool syncnames(std::vector<std::string>*, std::string*) override { return true; }
};

bool isdigit(char c) { return c >= '0' && c <= '9'; }

bool startswith(std::string_view text, size_t at, std::string_view what) {
  return text.size() - at >= what.size() && text.compare(at, what.size(), what) == 0;
}

// A record is {"id":"DIGITS","short_id" and everything after it up to the
// first "}" on the same line. Scans left to right; after a record the scan
// goes on behind its "}", elsewhere one byte further.
struct Record {
  std::string_view text, id;
};

std::vector<Record> scanrecords(std::string_view body) {
  std::vector<Record> records;
  size_t at = 0;
  while (at < body.size()) {
    size_t p = at;
    bool ok = startswith(body, p, "{\"id\":\"");
    p += 7;
    size_t digits = p;
    while (ok && p < body.size() && isdigit(body[p])) ++p;
    ok = ok && p > digits && startswith(body, p, "\",\"short_id\"");
    if (ok) {
      std::string_view id = body.substr(digits, p - digits);
      p += 12;
      while (p < body.size() && body[p] != '}' && body[p] != '\n') ++p;
      if (p < body.size() && body[p] == '}') {
        records.push_back({body.substr(at, p + 1 - at), id});
        at = p + 1;
        continue;
      }
    }
    ++at;
  }
  return records;
}

// The text between the quotes of the first "type":"..." in the record.
std::string typetextof(std::string_view record) {
  size_t head = record.find("\"type\":\"");
  if (head == std::string_view::npos) return {};
  size_t from = head + 8, close = record.find('"', from);
  if (close == std::string_view::npos) return {};
  return std::string(record.substr(from, close - from));
}

void expectsame(const char* what, const std::string& got, const std::string& want) {
  if (got == want) return;
  std::fprintf(stderr, "%s differs\n--- harvest:\n%s\n--- reference:\n%s\n", what, got.c_str(), want.c_str());
  std::abort();
}

std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  AllPresent fake;
  fake.body = std::string_view(reinterpret_cast<const char*>(data), size);
  int count;
  {
    ScopedServices installed({&fake, &fake, &fake, &fake});
    count = savedata("u", 1);
  }

  std::string transcript = "get json...\n";
  std::vector<std::string> lookups;
  int accepted = 0;
  std::vector<Record> records = scanrecords(fake.body);
  for (size_t i = 0; i < records.size(); ++i) {
    char position[24];
    std::snprintf(position, sizeof position, "%02zu ", i);
    std::string id(records[i].id), tp = typetextof(records[i].text);
    if (tp == "jpg" || tp == "png" || tp == "gif") {
      transcript += position + ("http://img.framvik.example/photos/large/" + id + "." + tp + "\n");
      lookups.push_back("./u/" + id + "." + tp);
      ++accepted;
    } else {
      transcript += position + ("[ERROR] id=" + id + " , type=" + tp + "\n");
    }
  }
  if (accepted > 0) transcript += "save xml...\n";

  // The snapshot's own look-ups (present as well, so no fetch) are set
  // apart: how often it looks is its own affair, but only a page that got
  // a photo has one.
  std::vector<std::string> photolookups;
  size_t snapshotlookups = 0;
  for (const std::string& path : fake.lookups) {
    if (path == "./u/1.xml")
      ++snapshotlookups;
    else
      photolookups.push_back(path);
  }
  if ((snapshotlookups > 0) != (accepted > 0)) std::abort();

  expectsame("count", std::to_string(count), std::to_string(accepted));
  expectsame("transcript", fake.transcript, transcript);
  expectsame("requests", joined(fake.requests), listurl + "\n");
  expectsame("photo paths looked up", joined(photolookups), joined(lookups));
  return 0;
}
