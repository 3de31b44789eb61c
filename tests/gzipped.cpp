/*
 * Compresses the input in a single deflate call, into a buffer sized beforehand and then trimmed.
 */
#include "tests/gzipped.h"

#include <zlib.h>

std::string gzipped(std::string_view data) {
  z_stream z{};
  // Adding 16 to the window bits selects the gzip wrapper over zlib's.
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}
