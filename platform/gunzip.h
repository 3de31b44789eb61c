// Removing the gzip layer from a body as it arrives: members one after
// another, each with its CRC-32 and length checked.
#pragma once

#include <memory>
#include <string>
#include <string_view>

class Gunzip {
 public:
  Gunzip();
  ~Gunzip();
  Gunzip(const Gunzip&) = delete;
  Gunzip& operator=(const Gunzip&) = delete;

  // Decodes `in` onto the end of *out; false with the cause in *err when
  // the stream is not gzip or fails its checks.
  bool feed(std::string_view in, std::string* out, std::string* err);
  // Whether the stream ended where a member ended (an empty one included).
  bool finish(std::string* err) const;

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
};
