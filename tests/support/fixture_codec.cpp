// Body encoders of the fixture server: gzip and zlib (deflate) through zlib, brotli through libbrotlienc.
#include "kelvo/test/fixture_server.hpp"

#include <brotli/encode.h>
#include <zlib.h>

#include <stdexcept>

namespace kelvo::test {

namespace {

// windowBits 15 gives a zlib stream, 31 a gzip member.
std::string zlib_compress(std::string_view data, int window_bits) {
    // Zeroing leaves the allocator fields null, which makes zlib use its default allocator.
    z_stream zs{};
    if (deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // The bound is asked for after initialisation because it depends on the stream's settings; it
    // leaves room for one Z_FINISH call to write everything.
    std::string out(deflateBound(&zs, static_cast<uLong>(data.size())) + 32, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    // The output size has to be read before deflateEnd releases the stream.
    out.resize(zs.total_out);
    deflateEnd(&zs);
    // Checked only after deflateEnd, so a failed run frees its state as well.
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
    return out;
}

} // namespace

std::string gzip_compress(std::string_view data) { return zlib_compress(data, 31); }
std::string deflate_compress(std::string_view data) { return zlib_compress(data, 15); }

std::string brotli_compress(std::string_view data) {
    std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
    // The encoder reports 0 when the bound does not fit in size_t, so a guessed buffer size takes
    // over.
    if (size == 0) size = data.size() + 1024;
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                               reinterpret_cast<const uint8_t*>(data.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data())))
        throw std::runtime_error("brotli compression failed");
    // The encoder replaced the capacity in size with the number of bytes written.
    out.resize(size);
    return out;
}

} // namespace kelvo::test
