#include <zlib.h>

#include "platform/http/gunzip.h"

struct Gunzip::Stream {
  z_stream z{};
  bool inmember = false;  // bytes of a member have been fed and its end not yet seen
};

Gunzip::Gunzip() : stream_(std::make_unique<Stream>()) {
  inflateInit2(&stream_->z, 16 + MAX_WBITS);  // 16: gzip framing, checked
}

Gunzip::~Gunzip() { inflateEnd(&stream_->z); }

bool Gunzip::feed(std::string_view in, const Decoded& out, std::string* err) {
  z_stream& z = stream_->z;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  char chunk[64 * 1024];
  for (;;) {
    if (z.avail_in > 0) stream_->inmember = true;
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    int rc = inflate(&z, Z_NO_FLUSH);
    if (z.avail_out < sizeof chunk && !out({chunk, sizeof chunk - z.avail_out})) return true;
    if (rc == Z_STREAM_END) {
      // A member ended; whatever follows must be another member.
      stream_->inmember = false;
      inflateReset(&z);
      if (z.avail_in == 0) break;
    } else if (rc == Z_BUF_ERROR || (rc == Z_OK && z.avail_in == 0 && z.avail_out > 0)) {
      break;  // all input taken, all output given
    } else if (rc != Z_OK) {
      *err = std::string("gzip: ") + (z.msg ? z.msg : "invalid data");
      return false;
    }
  }
  return true;
}

bool Gunzip::finish(std::string* err) const {
  if (!stream_->inmember) return true;
  *err = "gzip: unexpected EOF";
  return false;
}
