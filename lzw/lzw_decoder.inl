// The decoder itself, as a template over its byte source and pixel sink so
// that a caller's sink can be inlined into the decode loop. Included by
// lzw.h; lzw_decode is this template instantiated with routine pointers.
#pragma once

#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

namespace lzw_detail {

// Code-stream bytes held at once, sub-block length bytes removed.
constexpr int WINDOW_SIZE = 64;

// Leaves the decode from any depth, carrying the status lzw_decode returns.
struct DecodeStop {
    int status;
};

// State of one decode: the code reader's look-ahead window and the code
// table's bookkeeping.
template <typename Source>
struct LzwDecoder {
    explicit LzwDecoder(Source& byte_source) : source(byte_source) {}

    Source& source;

    // Code reader. The two bytes past the window keep the 24-bit read of
    // the last codes inside the array; they only ever hold masked-off bits.
    std::uint8_t window[WINDOW_SIZE + 2] = {};
    int bit_position = 0;   // lowest bit of the next code
    int valid_bits = 0;     // bits of the window that came from the data
    int bytes_left = 0;     // in the current sub-block
    bool terminator_taken = false;

    // Code table bookkeeping.
    int root_size = 0;
    int clear_code = 0;
    int end_code = 0;
    int first_free = 0;
    int next_free = 0;
    int code_width = 0;
    int code_limit = 0;
};

template <typename Source>
int take_byte(LzwDecoder<Source>& d)
{
    const int byte = d.source();
    if (byte < 0) throw DecodeStop{byte};
    return byte;
}

// Moves the unread bytes to the front of the window and fills the rest
// from the sub-blocks, stopping at their terminator. Leaves the decode
// with LZW_OK when the data holds no further whole code of `width` bits.
template <typename Source>
void refill_window(LzwDecoder<Source>& d, int width)
{
    const int used = d.bit_position >> 3;
    int fill = (d.valid_bits >> 3) - used;
    std::memmove(d.window, d.window + used, static_cast<std::size_t>(fill));
    d.bit_position &= 7;
    while (fill < WINDOW_SIZE) {
        if (d.bytes_left == 0) {
            if (d.terminator_taken) break;
            d.bytes_left = take_byte(d);
            if (d.bytes_left == 0) {
                d.terminator_taken = true;
                break;
            }
        }
        int n = WINDOW_SIZE - fill;
        if (n > d.bytes_left) n = d.bytes_left;
        for (int i = 0; i < n; ++i) d.window[fill + i] = static_cast<std::uint8_t>(take_byte(d));
        fill += n;
        d.bytes_left -= n;
    }
    d.valid_bits = fill * 8;
    if (d.bit_position + width > d.valid_bits) throw DecodeStop{LZW_OK};
}

// The next code of the current width: one 24-bit read, a shift and a mask.
template <typename Source>
inline int lzw_next_code(LzwDecoder<Source>& d)
{
    const int width = d.code_width;
    if (d.bit_position + width > d.valid_bits) refill_window(d, width);
    const int index = d.bit_position >> 3;
    const std::uint32_t bits = static_cast<std::uint32_t>(d.window[index]) |
                               static_cast<std::uint32_t>(d.window[index + 1]) << 8 |
                               static_cast<std::uint32_t>(d.window[index + 2]) << 16;
    const int shift = d.bit_position & 7;
    d.bit_position += width;
    return static_cast<int>((bits >> shift) & ((1u << width) - 1u));
}

template <typename Source>
void lzw_reset(LzwDecoder<Source>& d, int root_size)
{
    d.root_size = root_size;
    d.code_width = root_size + 1;
    d.clear_code = 1 << root_size;
    d.end_code = d.clear_code + 1;
    d.first_free = d.clear_code + 2;
    d.next_free = d.first_free;
    d.code_limit = 1 << d.code_width;
}

// Reads and drops the rest of the data sub-blocks through their terminator.
// An end of file here leaves the image as it is: complete.
template <typename Source>
int skip_remaining_blocks(LzwDecoder<Source>& d)
{
    if (d.terminator_taken) return LZW_OK;
    for (;;) {
        for (; d.bytes_left > 0; --d.bytes_left) {
            const int byte = d.source();
            if (byte == LZW_END_OF_FILE) return LZW_OK;
            if (byte < 0) return byte;
        }
        const int length = d.source();
        if (length == 0 || length == LZW_END_OF_FILE) return LZW_OK;
        if (length < 0) return length;
        d.bytes_left = length;
    }
}

// The code loop: from the first code to the end code. Returns LZW_OK at the
// end code or the sink's nonzero status.
template <typename Source, typename Sink>
int decode_codes(LzwDecoder<Source>& d, CodeTableEntry* table, Sink& sink)
{
    int previous = -1;   // none: the next code is the first after a clear
    int first_byte = 0;  // first byte of the string last output
    for (;;) {
        const int code = lzw_next_code(d);
        if (code == d.end_code) return LZW_OK;
        if (code == d.clear_code) {
            lzw_reset(d, d.root_size);
            previous = -1;
            continue;
        }
        if (previous < 0) {
            if (const int status = sink(code)) return status;
            previous = code;
            first_byte = code;
            continue;
        }

        // Expand the code's string onto the stack, last byte first.
        int current = code;
        int depth = 0;
        if (current >= d.next_free) {
            table[depth++].stack = static_cast<std::uint8_t>(first_byte);
            current = previous;
        }
        while (current >= d.first_free && depth < LZW_TABLE_SIZE - 1) {
            table[depth++].stack = table[current].suffix;
            current = table[current].prefix;
        }
        first_byte = current;
        if (const int status = sink(current)) return status;
        while (depth > 0) {
            if (const int status = sink(table[--depth].stack)) return status;
        }

        if (d.next_free < LZW_TABLE_SIZE) {
            table[d.next_free].prefix = static_cast<std::uint16_t>(previous);
            table[d.next_free].suffix = static_cast<std::uint8_t>(first_byte);
            ++d.next_free;
            if (d.next_free == d.code_limit && d.code_width < LZW_MAX_BITS) {
                ++d.code_width;
                d.code_limit <<= 1;
            }
        }
        previous = code;
    }
}

}  // namespace lzw_detail

// lzw_decode over any callable source (int()) and sink (int(int)).
template <typename Source, typename Sink>
int lzw_decode_with(Source source, Sink&& sink)
{
    using namespace lzw_detail;
    std::unique_ptr<CodeTableEntry[]> table(new (std::nothrow) CodeTableEntry[LZW_TABLE_SIZE]());
    if (!table) return LZW_NO_MEMORY;

    const int root_size = source();
    if (root_size < 0) return root_size;
    if (root_size < 2 || root_size > 9) return LZW_BAD_ROOT_SIZE;

    LzwDecoder<Source> decoder(source);
    lzw_reset(decoder, root_size);
    try {
        const int status = decode_codes(decoder, table.get(), sink);
        if (status != LZW_OK) return status;
    } catch (const DecodeStop& stop) {
        return stop.status;
    }
    return skip_remaining_blocks(decoder);
}
