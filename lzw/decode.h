// The decode: the code loops and what runs them, as templates over the
// byte source and the output, so that a caller's source and placement are
// inlined into them. Included by lzw.h, whose templates run it.
#pragma once

#include <cstdint>
#include <memory>
#include <new>

#include "lzw/basics.h"
#include "lzw/code_reader.h"
#include "lzw/code_table.h"
#include "lzw/string_output.h"

// Checks of the code loops' invariants, in the builds that ask for them.
#if defined(TGVIEW_LZW_CHECKS)
#define LZW_CHECK(condition) \
    ((condition) ? (void)0 : lzw_detail::check_failed(#condition, __FILE__, __LINE__))
#else
#define LZW_CHECK(condition) ((void)0)
#endif

namespace lzw_detail {

// Whether lzw_force_fallback is on.
bool fallback_forced();
// Reports a broken invariant of the code loops and aborts.
[[noreturn]] void check_failed(const char* condition, const char* file, int line);
// The buffer of a decode into a sink, SINK_BUFFER_SIZE + COPY_SLACK bytes.
constexpr int SINK_BUFFER_SIZE = 1 << 16;
std::uint8_t* sink_buffer();

// Where a decode stands between runs of a code loop.
struct DecodeState {
    int clear_code = 0;
    int bit_position = 0;  // of the next code in the reader's window
    int width = 0;         // of the next code
    int next_free = 0;     // the entry the next code adds
    int previous = 0;      // the code before
    int first_byte = 0;    // of the string last output (its low 8 bits)
    std::uint8_t* out = nullptr;                 // the next place in the buffer
    const std::uint8_t* previous_start = nullptr;  // the previous code's string in the
    int previous_length = 0;                       // buffer, when it was copied
    int status = LZW_OK;  // of the decode, once a loop has stopped it
};

// How a run of a code loop ended: at a clear code; at the end code; with the
// decode stopped (state.status); at a code that may not be whole in the
// window; or, in the copying loop, at a code it cannot copy, left unread
// for the bounded walk. STARTED: a table's first code has gone out.
enum class LoopEnd { CLEARED, ENDED, STOPPED, REFILL, WALK, STARTED };

// One more entry in the table: widens the codes once they can no longer
// name the next (up to 12 bits) and sets the entries they can then name to
// 0. Returns whether the codes widened.
inline bool grow_table(CodeTable& table, int& next_free, int& width, std::uint32_t& mask)
{
    ++next_free;
    if (next_free <= static_cast<int>(mask) || width == LZW_MAX_BITS) return false;
    ++width;
    mask = (mask << 1) | 1u;
    zero_entries_to(table, static_cast<int>(mask) + 1);
    return true;
}

// The copying loop, for data as encoders make it. Its invariants, at the
// top of each turn:
//  * every code below next_free but the clear and end codes names a string
//    that stands whole in the output already: `length` bytes from `start`,
//    ending at or before `out` (a root's in the table's roots);
//  * the previous code's string is the previous_length bytes just before
//    `out`, so that the string of code next_free is it and its first byte;
//  * `out` lies at or before the copy end, and every string written so far
//    matches the table's prefixes and suffixes, which stay up to date for
//    the bounded walk;
//  * next_free is at most 4096, and below 2^width unless the width is 12;
//    every entry a code of this width can name reads as set to 0 or written.
// It runs up to a clear code, the end code, a code not whole in the window,
// or one it cannot copy: a code above next_free, or a string that would
// pass the copy end.
template <typename Source, typename Output>
LoopEnd run_copied_codes(const CodeReader<Source>& reader, CodeTable& table,
                         const OutputArea& area, Output& output, DecodeState& s)
{
    const std::uint8_t* const window = reader.window;
    int bit_position = s.bit_position;
    int width = s.width;
    int last_start = reader.valid_bits - width;  // the last place a whole code starts
    std::uint32_t mask = (1u << width) - 1u;
    int next_free = s.next_free;
    int previous = s.previous;
    const int clear_code = s.clear_code;
    // Held here: a store through `out` could be a store to `area`, which
    // would make the compiler load it again after every copy.
    std::uint8_t* const copy_end = area.copy_end;
    std::uint8_t* out = s.out;
    const std::uint8_t* previous_start = s.previous_start;
    int previous_length = s.previous_length;
    auto stop = [&](LoopEnd how) {
        s.bit_position = bit_position;
        s.width = width;
        s.next_free = next_free;
        s.previous = previous;
        s.out = out;
        s.previous_start = previous_start;
        s.previous_length = previous_length;
        s.first_byte = *previous_start;
        return how;
    };
    for (;;) {
        LZW_CHECK(previous_start + previous_length == out && out <= copy_end);
        LZW_CHECK(next_free <= LZW_TABLE_SIZE && table.zeroed > static_cast<int>(mask));
        LZW_CHECK(next_free <= static_cast<int>(mask) || width == LZW_MAX_BITS);
        if (bit_position > last_start) return stop(LoopEnd::REFILL);
        const int code = code_at(window, bit_position, mask);
        const std::uint8_t* from;
        int length;
        if (code < next_free) [[likely]] {
            from = table.start[code];
            length = table.length[code];
            if (length == 0) [[unlikely]] {
                bit_position += width;
                return stop(code == clear_code ? LoopEnd::CLEARED : LoopEnd::ENDED);
            }
            LZW_CHECK(from + length <= out || (from >= table.roots && from < table.roots + MAX_ROOTS));
            if (length > copy_end - out) [[unlikely]]
                return stop(LoopEnd::WALK);
            copy_string(out, from, length);
        } else if (code == next_free) {
            from = previous_start;
            length = previous_length + 1;
            if (length > copy_end - out) [[unlikely]]
                return stop(LoopEnd::WALK);
            copy_string(out, from, previous_length);
            out[previous_length] = *from;
        } else {
            return stop(LoopEnd::WALK);
        }
        bit_position += width;
        if (next_free < LZW_TABLE_SIZE) [[likely]] {
            set_entry(table, next_free, previous, *from);
            table.start[next_free] = previous_start;
            table.length[next_free] = static_cast<std::uint16_t>(previous_length + 1);
            if (grow_table(table, next_free, width, mask)) last_start = reader.valid_bits - width;
        }
        previous = code;
        previous_start = out;
        previous_length = length;
        out += length;
        if constexpr (Output::HANDS_ON_EACH_CODE) {
            if (const int status = output.hand_on(out)) {
                s.status = status;
                return stop(LoopEnd::STOPPED);
            }
        }
    }
}

// The bounded walk through the table, for whatever the data says, up to a
// clear code, the end code, a code not whole in the window or a stop: each
// code's string is walked onto the stack from its last byte and written out
// from its first. A prefix may lead to an entry above its own or back to one
// already visited, so every walk is bounded; a code above the next free one
// is taken as the next free one.
template <typename Source, typename Output>
LoopEnd run_walked_codes(const CodeReader<Source>& reader, CodeTable& table,
                         const OutputArea& area, Output& output, DecodeState& s)
{
    const int clear_code = s.clear_code;
    std::uint32_t mask = (1u << s.width) - 1u;
    for (;;) {
        if (s.bit_position + s.width > reader.valid_bits) return LoopEnd::REFILL;
        const int code = code_at(reader.window, s.bit_position, mask);
        s.bit_position += s.width;
        if (code == clear_code) return LoopEnd::CLEARED;
        if (code == clear_code + 1) return LoopEnd::ENDED;
        int top = 0;  // the stack's next free slot
        int first;    // the string's first byte, or where a bounded walk stopped
        if (code < clear_code) {
            first = code;
        } else if (code < s.next_free) {
            table.entries[top++].stack = table.entries[code].suffix;
            first = walk_string(table, top, table.entries[code].prefix, clear_code);
        } else {
            // The previous string and the first byte of the string last
            // output, in the stack's first slot.
            top = 1;
            first = walk_string(table, top, s.previous, clear_code);
            table.entries[0].stack = static_cast<std::uint8_t>(s.first_byte);
        }
        const bool adding = s.next_free < LZW_TABLE_SIZE;
        if (adding) set_entry(table, s.next_free, s.previous, first);
        s.previous = code;
        s.first_byte = first;
        if (const int status = put_walked_string(table.entries, area, s.out, output, first, top)) {
            s.status = status;
            return LoopEnd::STOPPED;
        }
        // Once the string is out: the entries it sets to 0 hold its stack.
        if (adding) grow_table(table, s.next_free, s.width, mask);
        if constexpr (Output::HANDS_ON_EACH_CODE) {
            if (const int status = output.hand_on(s.out)) {
                s.status = status;
                return LoopEnd::STOPPED;
            }
        }
    }
}

// The first code of a table, at the start and after each clear code: it
// goes out as it is and adds no entry. Returns STARTED, with `copying` set
// when the copying loop can go on from it (a root, with room to copy), or
// how the decode ends.
template <typename Source, typename Output>
LoopEnd start_table_codes(CodeReader<Source>& reader, const OutputArea& area, Output& output,
                          DecodeState& s, int root_size, bool& copying)
{
    for (;;) {
        s.width = root_size + 1;
        s.next_free = s.clear_code + 2;
        if (s.bit_position + s.width > reader.valid_bits &&
            !refill_window(reader, s.bit_position, s.width)) {
            s.status = end_of_data_status(reader);
            return LoopEnd::STOPPED;
        }
        const int code = code_at(reader.window, s.bit_position, (1u << s.width) - 1u);
        s.bit_position += s.width;
        if (code == s.clear_code + 1) return LoopEnd::ENDED;
        if (code == s.clear_code) continue;
        s.previous = code;
        s.first_byte = code;
        copying = code < s.clear_code && s.out < area.copy_end && !fallback_forced();
        if (copying) {
            s.previous_start = s.out;
            s.previous_length = 1;
            *s.out++ = static_cast<std::uint8_t>(code);
        } else if (const int status = put_pixel(area, s.out, output, code)) {
            s.status = status;
            return LoopEnd::STOPPED;
        }
        if constexpr (Output::HANDS_ON_EACH_CODE) {
            if (const int status = output.hand_on(s.out)) {
                s.status = status;
                return LoopEnd::STOPPED;
            }
        }
        return LoopEnd::STARTED;
    }
}

// The codes of one image, from the first to the end code: the copying loop
// after each clear code until the data breaks its rules, the bounded walk
// from there to the next clear code. Returns the decode's status.
template <typename Source, typename Output>
int decode_codes(CodeReader<Source>& reader, CodeTable& table, int root_size,
                 const OutputArea& area, Output& output, std::uint8_t*& out)
{
    DecodeState s;
    s.clear_code = 1 << root_size;
    s.out = out;
    start_table(table, s.clear_code);
    bool copying = false;
    LoopEnd end = LoopEnd::CLEARED;
    for (;;) {
        if (end == LoopEnd::CLEARED) {
            end = start_table_codes(reader, area, output, s, root_size, copying);
            if (end != LoopEnd::STARTED) break;
        }
        end = copying ? run_copied_codes(reader, table, area, output, s)
                      : run_walked_codes(reader, table, area, output, s);
        if (end == LoopEnd::REFILL) {
            if (!refill_window(reader, s.bit_position, s.width)) {
                s.status = end_of_data_status(reader);
                break;
            }
        } else if (end == LoopEnd::WALK) {
            copying = false;
        } else if (end != LoopEnd::CLEARED) {
            break;
        }
    }
    out = s.out;
    if (end == LoopEnd::ENDED) skip_remaining_blocks(reader);
    return s.status;
}

// The decode over any source into `area`: the root size, then the codes.
template <typename Source, typename Output>
int decode_into_area(Source& source, const OutputArea& area, Output& output, std::uint8_t*& out)
{
    std::unique_ptr<CodeTable> table(new (std::nothrow) CodeTable);
    if (!table) return LZW_NO_MEMORY;
    const int root_size = source();
    if (root_size < 0) return root_size;
    if (root_size < 2 || root_size > 9) return LZW_BAD_ROOT_SIZE;
    CodeReader<Source> reader(source);
    return decode_codes(reader, *table, root_size, area, output, out);
}

}  // namespace lzw_detail
