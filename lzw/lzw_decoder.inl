// The decoder itself, as a template over its byte source and pixel sink so
// that a caller's sink can be inlined into the decode loop. Included by
// lzw.h; lzw_decode is this template instantiated with routine pointers.
//
// A source may also offer `int take(std::uint8_t* to, int wanted)`, which
// hands over 1..wanted bytes at once (or a negative status); the code
// reader then fills its window a run of bytes at a time instead of calling
// the source once per byte.
#pragma once

#include <bit>
#include <concepts>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

namespace lzw_detail {

// Code-stream bytes held at once, sub-block length bytes removed.
constexpr int WINDOW_SIZE = 256;

// Leaves the decode from any depth, carrying the status lzw_decode returns.
struct DecodeStop {
    int status;
};

template <typename Source>
concept BlockSource = requires(Source& source, std::uint8_t* to, int wanted) {
    { source.take(to, wanted) } -> std::convertible_to<int>;
};

// The code reader's look-ahead window over the data sub-blocks. The decode
// loop keeps the bit position in a local and hands it over at a refill.
template <typename Source>
struct CodeReader {
    explicit CodeReader(Source& byte_source) : source(byte_source) {}

    Source& source;
    // The four bytes past the window keep the read of the last codes inside
    // the array; they only ever hold masked-off bits.
    std::uint8_t window[WINDOW_SIZE + 4] = {};
    int valid_bits = 0;  // bits of the window that came from the data
    int bytes_left = 0;  // in the current sub-block
    bool terminator_taken = false;
};

template <typename Source>
int take_byte(CodeReader<Source>& r)
{
    const int byte = r.source();
    if (byte < 0) throw DecodeStop{byte};
    return byte;
}

// Copies the next `count` data bytes to `to`.
template <typename Source>
void take_bytes(CodeReader<Source>& r, std::uint8_t* to, int count)
{
    if constexpr (BlockSource<Source>) {
        while (count > 0) {
            const int got = r.source.take(to, count);
            if (got < 0) throw DecodeStop{got};
            to += got;
            count -= got;
        }
    } else {
        for (int i = 0; i < count; ++i) to[i] = static_cast<std::uint8_t>(take_byte(r));
    }
}

// Moves the unread bytes to the front of the window and fills the rest
// from the sub-blocks, stopping at their terminator; returns the bit
// position in the refilled window. Leaves the decode with LZW_OK when the
// data holds no further whole code of `width` bits.
template <typename Source>
[[gnu::noinline]] int refill_window(CodeReader<Source>& r, int bit_position, int width)
{
    const int used = bit_position >> 3;
    int fill = (r.valid_bits >> 3) - used;
    std::memmove(r.window, r.window + used, static_cast<std::size_t>(fill));
    bit_position &= 7;
    while (fill < WINDOW_SIZE) {
        if (r.bytes_left == 0) {
            if (r.terminator_taken) break;
            r.bytes_left = take_byte(r);
            if (r.bytes_left == 0) {
                r.terminator_taken = true;
                break;
            }
        }
        const int n = WINDOW_SIZE - fill < r.bytes_left ? WINDOW_SIZE - fill : r.bytes_left;
        take_bytes(r, r.window + fill, n);
        fill += n;
        r.bytes_left -= n;
    }
    r.valid_bits = fill * 8;
    if (bit_position + width > r.valid_bits) throw DecodeStop{LZW_OK};
    return bit_position;
}

// The 24 bits from window byte `index` on, lowest bit first.
inline std::uint32_t window_bits(const std::uint8_t* window, int index)
{
    const std::uint8_t* at = window + index;
    if constexpr (std::endian::native == std::endian::little) {
        std::uint32_t bits;
        std::memcpy(&bits, at, sizeof bits);
        return bits;
    } else {
        return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
               static_cast<std::uint32_t>(at[2]) << 16;
    }
}

// Reads and drops the rest of the data sub-blocks through their terminator.
// An end of file here leaves the image as it is: complete.
template <typename Source>
int skip_remaining_blocks(CodeReader<Source>& r)
{
    if (r.terminator_taken) return LZW_OK;
    for (;;) {
        for (; r.bytes_left > 0; --r.bytes_left) {
            const int byte = r.source();
            if (byte == LZW_END_OF_FILE) return LZW_OK;
            if (byte < 0) return byte;
        }
        const int length = r.source();
        if (length == 0 || length == LZW_END_OF_FILE) return LZW_OK;
        if (length < 0) return length;
        r.bytes_left = length;
    }
}

// The code loop: from the first code to the end code. Returns LZW_OK at the
// end code or the sink's nonzero status. The hot state -- bit position,
// code width, next free code -- lives in locals, so that the sink's stores
// into its frame cannot make the compiler reload it.
template <typename Source, typename Sink>
[[gnu::always_inline]] inline int decode_codes(CodeReader<Source>& reader, CodeTableEntry* table,
                                               int root_size, Sink& sink)
{
    const int clear_code = 1 << root_size;
    const int first_free = clear_code + 2;
    const std::uint8_t* const window = reader.window;
    int bit_position = 0;
    int width = 0;
    std::uint32_t code_mask = 0;
    int last_start = -1;  // the last bit position at which a whole code is in the window
    // Set once the data has made an entry whose prefix is not below its own
    // index (a first code above the roots, or a code beyond the next free
    // one): only then can a walk loop, so only then is it bounded.
    bool forward_links = false;

    // The next code: one 24-bit read, a shift and a mask.
    auto next_code = [&]() {
        if (bit_position > last_start) [[unlikely]] {
            bit_position = refill_window(reader, bit_position, width);
            last_start = reader.valid_bits - width;
        }
        const std::uint32_t bits = window_bits(window, bit_position >> 3) >> (bit_position & 7);
        bit_position += width;
        return static_cast<int>(bits & code_mask);
    };
    auto set_width = [&](int bits) {
        last_start += width - bits;
        width = bits;
        code_mask = (1u << bits) - 1u;
    };

    for (;;) {
        // At the start and after a clear code: an empty table, and a first
        // code that goes to the sink as it is.
        set_width(root_size + 1);
        int next_free = first_free;
        // Below this the next entry widens nothing and fits: the common case.
        int plain_add_limit = (1 << width) - 1;
        int code = next_code();
        if (code == clear_code + 1) return LZW_OK;
        if (code == clear_code) continue;
        if (code >= first_free) forward_links = true;
        if (const int status = sink(code)) return status;
        int previous = code;
        int first_byte = code;  // first byte of the string last output

        for (;;) {
            code = next_code();
            if (static_cast<unsigned>(code - clear_code) < 2u) [[unlikely]] {
                if (code == clear_code) break;
                return LZW_OK;  // the end code
            }
            // Expand the string onto the stack, last byte first; a root
            // walks no step. A code not yet in the table is the previous
            // string and its own first byte.
            int current = code;
            int depth = 0;
            if (current >= next_free) [[unlikely]] {
                if (current > next_free) forward_links = true;
                table[depth++].stack = static_cast<std::uint8_t>(first_byte);
                current = previous;
            }
            if (!forward_links) [[likely]] {
                // Every prefix lies below its own entry: the walk ends by itself.
                while (current >= first_free) {
                    const CodeTableEntry entry = table[current];
                    table[depth++].stack = entry.suffix;
                    current = entry.prefix;
                }
            } else {
                while (current >= first_free && depth < LZW_TABLE_SIZE - 1) {
                    const CodeTableEntry entry = table[current];
                    table[depth++].stack = entry.suffix;
                    current = entry.prefix;
                }
            }
            first_byte = current;
            if (const int status = sink(current)) return status;
            while (depth > 0)
                if (const int status = sink(table[--depth].stack)) return status;

            if (next_free < plain_add_limit) [[likely]] {
                table[next_free].prefix = static_cast<std::uint16_t>(previous);
                table[next_free++].suffix = static_cast<std::uint8_t>(first_byte);
            } else if (next_free < LZW_TABLE_SIZE) {
                // The entry that fills the current width, or the last one.
                table[next_free].prefix = static_cast<std::uint16_t>(previous);
                table[next_free++].suffix = static_cast<std::uint8_t>(first_byte);
                if (width < LZW_MAX_BITS) set_width(width + 1);
                plain_add_limit = width < LZW_MAX_BITS ? (1 << width) - 1 : LZW_TABLE_SIZE;
            }
            previous = code;
        }
    }
}

}  // namespace lzw_detail

// lzw_decode over any callable source (int()) and sink (int(int)). Inlined
// into its caller, so that the sink's state can stay in registers.
template <typename Source, typename Sink>
[[gnu::always_inline]] inline int lzw_decode_with(Source source, Sink&& sink)
{
    using namespace lzw_detail;
    std::unique_ptr<CodeTableEntry[]> table(new (std::nothrow) CodeTableEntry[LZW_TABLE_SIZE]());
    if (!table) return LZW_NO_MEMORY;

    const int root_size = source();
    if (root_size < 0) return root_size;
    if (root_size < 2 || root_size > 9) return LZW_BAD_ROOT_SIZE;

    CodeReader<Source> reader(source);
    try {
        const int status = decode_codes(reader, table.get(), root_size, sink);
        if (status != LZW_OK) return status;
    } catch (const DecodeStop& stop) {
        return stop.status;
    }
    return skip_remaining_blocks(reader);
}
