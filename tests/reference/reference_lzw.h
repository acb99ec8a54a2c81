// A plain LZW decoder that the tests and fuzzers hold the viewer's decoder
// to: the table walk and the stack, byte by byte, with nothing tuned.
//
// It behaves as lzw_decode's contract says, on any data:
//  * The decode starts as if after a clear code; the first code after a
//    clear goes to the sink as it is and adds no entry.
//  * A code above the next free code is taken as the next free code: the
//    previous string followed by the first byte of the string last output.
//    The code itself becomes the previous code, so the next entry's prefix
//    may point forward.
//  * The table lives for the whole decode: a clear resets only the next free
//    code and the width. An entry never written in this decode reads as
//    prefix 0, suffix 0.
//  * A string is at most 4096 bytes: the walk stops when the stack holds
//    4095, and the code it stopped at stands for the first byte.
//  * A full table (4096 entries) stops growing.
//  * Bytes are taken from the sub-blocks only as a code needs them. A code
//    that needs bits beyond the data received ends the decode: with OK when
//    the chain's terminator was received, else with the source's status.
//  * After the end code the rest of the sub-blocks, through their
//    terminator, is read and dropped; an end of file or a read failure
//    while doing so leaves the image complete (OK).
//
// Source is any int() callable (a byte 0..255, or a negative status); Sink
// any int(int) callable (0 to go on, else a status that stops the decode).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace reference {

// The statuses of a decode, as lzw_decode gives them.
enum Status : int {
    OK = 0,
    END_OF_FILE = -1,
    BAD_ROOT_SIZE = -3,
    READ_FAILURE = -4,
};

constexpr int MAX_BITS = 12;
constexpr int TABLE_SIZE = 1 << MAX_BITS;
// The longest string a code may stand for.
constexpr int MAX_STRING = 4096;

// Codes, least-significant bit first, from the data sub-blocks.
template <typename Source>
class CodeReader {
public:
    explicit CodeReader(Source& source) : source_(source) {}

    // The next code of `width` bits; false when the data holds no further
    // whole code, with status() saying why.
    bool read(int width, int& code)
    {
        while (bit_count_ < width) {
            int byte = 0;
            if (!take_data_byte(byte)) return false;
            bits_ |= static_cast<std::uint32_t>(byte) << bit_count_;
            bit_count_ += 8;
        }
        code = static_cast<int>(bits_ & ((1u << width) - 1u));
        bits_ >>= width;
        bit_count_ -= width;
        return true;
    }

    // OK once the terminator was received, else the source's status.
    int status() const { return status_; }

    // Reads and drops the rest of the sub-blocks through their terminator.
    void skip_rest()
    {
        int byte = 0;
        while (take_data_byte(byte)) {
        }
    }

private:
    // The next byte of the chain, past the length bytes.
    bool take_data_byte(int& byte)
    {
        if (bytes_left_ == 0) {
            const int length = source_();
            if (length <= 0) {
                status_ = length;
                return false;
            }
            bytes_left_ = length;
        }
        byte = source_();
        if (byte < 0) {
            status_ = byte;
            return false;
        }
        --bytes_left_;
        return true;
    }

    Source& source_;
    std::uint32_t bits_ = 0;  // received bits not yet cut into codes
    int bit_count_ = 0;
    int bytes_left_ = 0;  // in the current sub-block
    int status_ = OK;
};

// The code table: each entry's string is its prefix's followed by its suffix.
struct Table {
    std::array<std::uint16_t, TABLE_SIZE> prefix{};
    std::array<std::uint8_t, TABLE_SIZE> suffix{};
};

template <typename Source, typename Sink>
int lzw_decode(Source source, Sink sink)
{
    const int root_size = source();
    if (root_size < 0) return root_size;
    if (root_size < 2 || root_size > 9) return BAD_ROOT_SIZE;
    const int clear = 1 << root_size;
    const int end = clear + 1;

    Table table;  // all 0
    // A string of the table, last byte first, but for its first byte.
    std::array<int, MAX_STRING - 1> stack;
    int depth = 0;
    CodeReader<Source> reader(source);

    int width = root_size + 1;
    int next_free = clear + 2;
    bool after_clear = true;
    int previous = 0;
    int first_byte = 0;  // of the string last output
    for (;;) {
        int code = 0;
        if (!reader.read(width, code)) return reader.status();
        if (code == end) {
            reader.skip_rest();
            return OK;
        }
        if (code == clear) {
            width = root_size + 1;
            next_free = clear + 2;
            after_clear = true;
            continue;
        }
        if (after_clear) {
            after_clear = false;
            if (const int status = sink(code)) return status;
            previous = code;
            first_byte = code;
            continue;
        }

        // The string, last byte first, onto the stack; its first byte is
        // where the walk ends.
        depth = 0;
        int at = code;
        if (code >= next_free) {
            stack[0] = first_byte;
            depth = 1;
            at = previous;
        }
        while (at > clear && depth < MAX_STRING - 1) {
            stack[static_cast<std::size_t>(depth++)] = table.suffix[static_cast<std::size_t>(at)];
            at = table.prefix[static_cast<std::size_t>(at)];
        }
        const int first = at;
        if (const int status = sink(first)) return status;
        while (depth > 0)
            if (const int status = sink(stack[static_cast<std::size_t>(--depth)])) return status;

        if (next_free < TABLE_SIZE) {
            table.prefix[static_cast<std::size_t>(next_free)] = static_cast<std::uint16_t>(previous);
            table.suffix[static_cast<std::size_t>(next_free)] = static_cast<std::uint8_t>(first);
            ++next_free;
            if (next_free == 1 << width && width < MAX_BITS) ++width;
        }
        previous = code;
        first_byte = first;
    }
}

}  // namespace reference
