// The reading of a list page: its photo records, scanned as the body
// arrives, each kept as the id and the type text it gives, in a compact
// list; and why a scan stopped.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http.h"
#include "recordscan.h"

// What the records give, each its id and its type text, kept back to back
// in one text: a list of a million records takes a few bytes more than
// their ids and types, not a few allocations each.
class RecordList {
 public:
  void add(std::string_view id, std::string_view tp);
  size_t size() const { return ends_.size() / 2; }
  std::string id(size_t i) const { return std::string(part(2 * i)); }
  std::string_view idview(size_t i) const { return part(2 * i); }
  std::string tp(size_t i) const { return std::string(part(2 * i + 1)); }
  std::string_view tpview(size_t i) const { return part(2 * i + 1); }

 private:
  std::string_view part(size_t n) const;
  std::string texts_;
  std::vector<size_t> ends_;
};

// The cause of the exception being handled, for its line; a fixed text,
// as memory may be what ran out.
const char* causeofcurrent();

// The records of a list body, scanned as it arrives: only what a record
// gives is held, never the body. The scan stops, and the transfer with it,
// when a record runs past its bound or the list does not fit in memory;
// nothing is thrown into the HTTP client.
class RecordReader : public BodyReader {
 public:
  RecordReader();
  bool begin(const HttpAnswer&) override { return true; }
  bool take(std::string_view piece) override;

  // The records found, or false with the line to print when the scan
  // stopped; a failed read leaves what arrived, and that is scanned.
  bool records(RecordList* found, std::string* failure);

 private:
  RecordList found_;
  RecordScan scan_;
  const char* stopped_ = nullptr;  // a fixed text: memory may be what ran out
};
