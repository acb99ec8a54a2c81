/*
 * Hands out an in-memory input singly or in runs, both advancing the same position, and drives the
 * reference decoder byte by byte into a pixel trace.
 */
#include "fuzz/lzw_fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/reference/reference_lzw.h"

namespace fuzz_support {

int MemorySource::next()
{
    return taken < size ? int{data[taken++]} : end_status;
}

int MemorySource::take(std::uint8_t* to, int wanted)
{
    if (taken == size) return next();
    // The length depends only on position and data, so runs repeat exactly: at position 2 a byte
    // of 5 gives 1 + 19 % 13 = 7, before the two limits below.
    std::size_t n = 1 + (taken * 7 + data[taken]) % 13;
    if (n > static_cast<std::size_t>(wanted)) n = static_cast<std::size_t>(wanted);
    if (n > size - taken) n = size - taken;
    std::memcpy(to, data + taken, n);
    taken += n;
    return static_cast<int>(n);
}

void PixelTrace::not_a_code(int pixel)
{
    std::fprintf(stderr, "lzw fuzzer: pixel value %d is not a code\n", pixel);
    std::abort();
}

int reference_decode(MemorySource& source, PixelTrace& trace)
{
    return reference::lzw_decode([&source] { return source.next(); }, [&trace](int pixel) { return trace.take(pixel); });
}

}  // namespace fuzz_support
