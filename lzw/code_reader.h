// The code reader: the data sub-blocks, length bytes stripped, in a
// look-ahead window from which codes of 3 to 12 bits are cut, lowest bit
// first. Used by the decode (decode.h).
#pragma once

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lzw/basics.h"

namespace lzw_detail {

// Code-stream bytes held at once, sub-block length bytes removed.
constexpr int WINDOW_SIZE = 256;

// A source that can also hand over 1..wanted bytes at once (or a negative
// status), so that a refill takes runs of bytes rather than one at a time.
template <typename Source>
concept BlockSource = requires(Source& source, std::uint8_t* to, int wanted) {
    { source.take(to, wanted) } -> std::convertible_to<int>;
};

template <typename Source>
struct CodeReader {
    explicit CodeReader(Source& byte_source) : source(byte_source) {}

    Source& source;
    // The four bytes past the window keep the read of the last codes inside
    // the array; they only ever hold masked-off bits, and each refill sets
    // those past the data.
    std::uint8_t window[WINDOW_SIZE + 4];
    int valid_bits = 0;  // bits of the window that came from the data
    int bytes_left = 0;  // in the current sub-block
    bool terminator_taken = false;
    // A status the source gave while the reader was reading ahead: it counts
    // once a code needs the bytes that did not come.
    int held_status = LZW_OK;
};

// Up to `wanted` data bytes into `to`; how many came. A status from the
// source is held, and ends the reading.
template <typename Source>
int take_data(CodeReader<Source>& r, std::uint8_t* to, int wanted)
{
    int got = 0;
    while (got < wanted) {
        int n;
        if constexpr (BlockSource<Source>) {
            n = r.source.take(to + got, wanted - got);
        } else {
            n = r.source();
            if (n >= 0) to[got] = static_cast<std::uint8_t>(n), n = 1;
        }
        if (n < 0) {
            r.held_status = n;
            break;
        }
        got += n;
    }
    return got;
}

// Moves the unread bytes to the front of the window and fills the rest
// from the sub-blocks, stopping at their terminator or at a status from the
// source; `bit_position` becomes the position in the refilled window.
// Returns whether the code of `width` bits there is whole.
template <typename Source>
[[gnu::noinline]] bool refill_window(CodeReader<Source>& r, int& bit_position, int width)
{
    const int used = bit_position >> 3;
    int fill = (r.valid_bits >> 3) - used;
    std::memmove(r.window, r.window + used, static_cast<std::size_t>(fill));
    bit_position &= 7;
    while (fill < WINDOW_SIZE && r.held_status == LZW_OK) {
        if (r.bytes_left == 0) {
            if (r.terminator_taken) break;
            std::uint8_t length;
            if (take_data(r, &length, 1) == 0) break;
            r.bytes_left = length;
            if (length == 0) {
                r.terminator_taken = true;
                break;
            }
        }
        const int wanted = WINDOW_SIZE - fill < r.bytes_left ? WINDOW_SIZE - fill : r.bytes_left;
        const int got = take_data(r, r.window + fill, wanted);
        fill += got;
        r.bytes_left -= got;
    }
    r.valid_bits = fill * 8;
    std::memset(r.window + fill, 0, 4);  // what a read of the last codes takes past the data
    return bit_position + width <= r.valid_bits;
}

// How a decode ends when a code is not whole after a refill: after the last
// whole code when the data's terminator came, else with the source's status.
template <typename Source>
int end_of_data_status(const CodeReader<Source>& r)
{
    return r.held_status;
}

// Reads and drops the rest of the data sub-blocks through their terminator,
// after the end code. An end of file or a read failure here, or met already
// while reading ahead, leaves the image as it is: complete.
template <typename Source>
void skip_remaining_blocks(CodeReader<Source>& r)
{
    if (r.terminator_taken || r.held_status != LZW_OK) return;
    for (;;) {
        for (; r.bytes_left > 0; --r.bytes_left)
            if (r.source() < 0) return;
        const int length = r.source();
        if (length <= 0) return;
        r.bytes_left = length;
    }
}

// The code of the width `mask` gives at `bit_position`: one read of the
// window, a shift and a mask.
inline int code_at(const std::uint8_t* window, int bit_position, std::uint32_t mask)
{
    const std::uint8_t* at = window + (bit_position >> 3);
    std::uint32_t bits;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&bits, at, sizeof bits);
    } else {
        bits = static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
               static_cast<std::uint32_t>(at[2]) << 16;
    }
    return static_cast<int>((bits >> (bit_position & 7)) & mask);
}

}  // namespace lzw_detail
