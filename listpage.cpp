#include "listpage.h"

#include <new>
#include <stdexcept>
#include <utility>

#include "platform/pattern.h"

namespace {

// No record of the service comes near this; one that does is no record.
constexpr size_t longestrecord = 16 << 20;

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

}  // namespace

void RecordList::add(std::string_view id, std::string_view tp) {
  texts_.append(id);
  ends_.push_back(texts_.size());
  texts_.append(tp);
  ends_.push_back(texts_.size());
}

std::string_view RecordList::part(size_t n) const {
  size_t from = n == 0 ? 0 : ends_[n - 1];
  return std::string_view(texts_).substr(from, ends_[n] - from);
}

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

RecordReader::RecordReader()
    : scan_([this](std::string_view record) { found_.add(idof(record), typetextof(record)); },
            longestrecord) {}

bool RecordReader::take(std::string_view piece) {
  try {
    if (!scan_.add(piece)) stopped_ = "a record longer than 16 MiB";
  } catch (...) {
    stopped_ = causeofcurrent();
  }
  return stopped_ == nullptr;
}

bool RecordReader::records(RecordList* found, std::string* failure) {
  if (stopped_) {
    *failure = std::string("[ERROR] json list not read: ") + stopped_;
    return false;
  }
  *found = std::move(found_);
  return true;
}
