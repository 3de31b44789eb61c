// Removing the gzip layer from a body as it arrives: members one after
// another, each with its CRC-32 and length checked.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

class Gunzip {
 public:
  Gunzip();
  ~Gunzip();
  Gunzip(const Gunzip&) = delete;
  Gunzip& operator=(const Gunzip&) = delete;

  // Told of each piece decoded, in order; a piece is at most 64 KiB, so a
  // small input that decodes to much is never held whole. False stops the
  // decoding there.
  using Decoded = std::function<bool(std::string_view piece)>;
  // Decodes `in`, handing what it holds to `out` until `out` stops it;
  // false with the cause in *err when the stream is not gzip or fails its
  // checks.
  bool feed(std::string_view in, const Decoded& out, std::string* err);
  // Whether the stream ended where a member ended (an empty one included).
  bool finish(std::string* err) const;

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
};
