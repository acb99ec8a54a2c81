// String output: the decoded strings go into one linear buffer in stored
// order, each copied from where the same bytes already stand in it, or
// placed byte by byte from the bounded walk's stack. What lies beyond the
// buffer goes to the output's spill: dropped for an image, to the sink for
// a decode into a sink. Used by the decode (decode.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lzw/code_table.h"

namespace lzw_detail {

// Copies COPY_SLACK bytes, read whole before they are written: the two
// places may overlap.
[[gnu::always_inline]] inline void copy_block(std::uint8_t* to, const std::uint8_t* from)
{
    std::uint8_t block[COPY_SLACK];
    std::memcpy(block, from, COPY_SLACK);
    std::memcpy(to, block, COPY_SLACK);
}

// Copies `length` (at least 1) bytes from `from` to `to`, COPY_SLACK at a
// time: it may read and write up to COPY_SLACK - 1 bytes past them. The
// source lies wholly before `to`, or apart from the buffer, so every block
// read holds bytes already final. Most strings take one block.
[[gnu::always_inline]] inline void copy_string(std::uint8_t* to, const std::uint8_t* from,
                                               int length)
{
    copy_block(to, from);
    if (length > COPY_SLACK) [[unlikely]]
        for (int done = COPY_SLACK; done < length; done += COPY_SLACK)
            copy_block(to + done, from + done);
}

// The buffer a decode writes: from `begin`, copies while a string and its
// slack end by `copy_end`; the bounded walk writes up to `walk_end`, and
// the spill takes the bytes past it.
struct OutputArea {
    std::uint8_t* begin;
    std::uint8_t* copy_end;
    std::uint8_t* walk_end;
};

// The output of an image: bytes past the buffer are dropped, and nothing
// is handed on as the codes go.
struct DroppingOutput {
    static constexpr bool HANDS_ON_EACH_CODE = false;
    int hand_on(const std::uint8_t*) { return 0; }
    int spill(std::uint8_t) { return 0; }
};

// The output of a decode into a sink: after each code its string goes to
// the sink, and bytes past the buffer straight after it.
template <typename Sink>
struct SinkOutput {
    static constexpr bool HANDS_ON_EACH_CODE = true;
    Sink& sink;
    const std::uint8_t* handed;  // the buffer's bytes up to here have gone out

    // Hands the buffer's bytes up to `end` to the sink; its nonzero status.
    int hand_on(const std::uint8_t* end)
    {
        for (; handed < end; ++handed)
            if (const int status = sink(*handed)) {
                ++handed;
                return status;
            }
        return 0;
    }
    int spill(std::uint8_t pixel) { return sink(pixel); }
};

// Writes one pixel: into the buffer up to its walk end, else into the
// spill. Returns the spill's nonzero status.
template <typename Output>
int put_pixel(const OutputArea& area, std::uint8_t*& out, Output& output, int pixel)
{
    if (out < area.walk_end) {
        *out++ = static_cast<std::uint8_t>(pixel);
        return 0;
    }
    if (const int status = output.hand_on(out)) return status;
    return output.spill(static_cast<std::uint8_t>(pixel));
}

// Writes the string the bounded walk left: `first`, then the stack from
// slot `depth` - 1 down to 0, into the buffer up to its walk end and the
// rest into the spill. Returns the spill's nonzero status.
template <typename Output>
int put_walked_string(const CodeTableEntry* entries, const OutputArea& area, std::uint8_t*& out,
                      Output& output, int first, int depth)
{
    int k = depth;  // the stack slot below the next byte, once `first` is out
    if (out < area.walk_end) {
        *out++ = static_cast<std::uint8_t>(first);
        const std::ptrdiff_t room = area.walk_end - out;
        const int stop = room < k ? k - static_cast<int>(room) : 0;
        while (k > stop) *out++ = entries[--k].stack;
        if (k == 0) return 0;
        first = -1;  // out already
    }
    if (const int status = output.hand_on(out)) return status;
    if (first >= 0)
        if (const int status = output.spill(static_cast<std::uint8_t>(first))) return status;
    while (k > 0)
        if (const int status = output.spill(entries[--k].stack)) return status;
    return 0;
}

}  // namespace lzw_detail
