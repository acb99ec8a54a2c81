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

// Where the code loop stands between runs of it and across a clear code:
// the reader's bit position and the table's state.
struct LoopState {
    int bit_position = 0;
    int last_start = -1;  // the last bit position at which a whole code is in the window
    int width = 0;
    int next_free = 0;
    int previous = 0;
    int first_byte = 0;  // first byte of the string last output
    int status = LZW_OK;
};

// How a run of the code loop ended: at a clear code; at the end code or a
// sink's nonzero status; at a code that may reach past the window; or, in
// the unbounded copy, at a code that could make a loop, left unread.
enum class LoopEnd { CLEARED, STOPPED, REFILL, FORWARD_LINK };

// The code at `bit_position`: one 24-bit read, a shift and a mask.
inline int code_at(const std::uint8_t* window, unsigned bit_position, std::uint32_t code_mask)
{
    const std::uint32_t bits = window_bits(window, static_cast<int>(bit_position >> 3)) >>
                               (bit_position & 7);
    return static_cast<int>(bits & code_mask);
}

template <typename Sink>
concept RowSink = requires(Sink& sink, int pixel) {
    { sink.room() } -> std::convertible_to<int>;
    sink.place(pixel);
};

// Hands the string `first`, then the stack from the slot below `top` down
// to slot 0 (at least one), to the sink. A sink that says how much room
// its row has takes a string that fits with no test per pixel.
template <typename Sink>
[[gnu::always_inline]] inline int put_string(Sink& sink, int first, const CodeTableEntry* stack,
                                             const CodeTableEntry* top)
{
    std::ptrdiff_t depth = top - stack;
    if (depth <= 0) __builtin_unreachable();
    if constexpr (RowSink<Sink>) {
        if (depth < static_cast<std::ptrdiff_t>(sink.room())) [[likely]] {
            sink.place(first);
            do sink.place(stack[--depth].stack);
            while (depth > 0);
            return 0;
        }
    }
    if (const int status = sink(first)) return status;
    do
        if (const int status = sink(stack[--depth].stack)) return status;
    while (depth > 0);
    return 0;
}

// Hands the two bytes of a string to the sink, with one test of the row's
// room for both where the sink says how much it has.
template <typename Sink>
[[gnu::always_inline]] inline int put_pair(Sink& sink, int first, int second)
{
    if constexpr (RowSink<Sink>) {
        if (sink.room() >= 2) [[likely]] {
            sink.place(first);
            sink.place(second);
            return 0;
        }
    }
    if (const int status = sink(first)) return status;
    return sink(second);
}

// Pushes the suffixes of `code`'s string from its last byte down, from
// slot `top` of the stack on; returns the string's first byte, where the
// walk ends, and moves `top` past the last slot written. The bounded walk
// stops after 4095 slots, whatever the table says.
template <bool BOUNDED>
[[gnu::always_inline]] inline int walk_string(const CodeTableEntry* table, CodeTableEntry*& top,
                                              int code, int clear_code)
{
    // No code in a walk is the clear or end code, so every one above the
    // clear code is a table entry.
    CodeTableEntry* const stack_end = const_cast<CodeTableEntry*>(table) + (LZW_TABLE_SIZE - 1);
    while (code > clear_code && (!BOUNDED || top < stack_end)) {
        const CodeTableEntry entry = table[code];
        (top++)->stack = entry.suffix;
        code = entry.prefix;
    }
    return code;
}

// The first byte of `code`'s string: the root its prefixes end at. Only
// where every prefix lies below its own entry.
inline int first_byte_of(const CodeTableEntry* table, int code, int clear_code)
{
    while (code > clear_code) code = table[code].prefix;
    return code;
}

// What a code's string is, for the way it goes to the sink.
enum class StringKind { ROOT, PAIR, STACK };

// Sets entry `at` to the string `prefix` followed by `suffix`, in one
// store (the stack byte, free between walks, becomes 0).
inline void set_entry(CodeTableEntry* table, int at, int prefix, int suffix)
{
    if constexpr (std::endian::native == std::endian::little) {
        const std::uint32_t packed = static_cast<std::uint32_t>(prefix) |
                                     static_cast<std::uint32_t>(suffix) << 16;
        std::memcpy(table + at, &packed, sizeof packed);
    } else {
        table[at] = {static_cast<std::uint16_t>(prefix), static_cast<std::uint8_t>(suffix), 0};
    }
}

// Adds the entry `at` while a string may still be on the stack: one store
// where the stack cannot reach the entry (unbounded), apart from the
// stack byte otherwise.
template <bool BOUNDED>
inline void add_entry(CodeTableEntry* table, int at, int prefix, int suffix)
{
    if constexpr (BOUNDED) {
        table[at].prefix = static_cast<std::uint16_t>(prefix);
        table[at].suffix = static_cast<std::uint8_t>(suffix);
    } else {
        set_entry(table, at, prefix, suffix);
    }
}

// The code loop over the codes that lie whole in the window, up to a clear
// code, the end code or a sink's nonzero status. Without BOUNDED every
// prefix must lie below its own entry, so that a walk ends by itself; the
// first code that could make a loop (one beyond the next free code) ends
// this copy, left unread, and the BOUNDED copy goes on from it.
//
// Kept out of line and free of calls (a refill ends the run), so that the
// hot state -- held in locals, a row sink's span too, where the sink's
// stores into its frame cannot make the compiler reload it -- has every
// register.
template <bool BOUNDED, typename Source, typename Sink>
[[gnu::noinline]] LoopEnd run_codes(const CodeReader<Source>& reader, CodeTableEntry* table,
                                    int clear_code, Sink& sink_in, LoopState& state)
{
    const std::uint8_t* const window = reader.window;
    int bit_position = state.bit_position;
    int last_start = state.last_start;
    int width = state.width;
    // Below 12 bits an entry at the mask widens the code; the mask is also
    // the limit below which an entry is added with nothing else to do.
    std::uint32_t code_mask = (1u << width) - 1u;
    int next_free = state.next_free;
    int previous = state.previous;
    // The first byte of the string last output, kept by the bounded copy
    // alone; the unbounded one finds it in the table when it hands over.
    int first_byte = state.first_byte;
    // A row sink is a small value: its copy stays in registers.
    decltype(auto) sink = [&]() -> decltype(auto) {
        if constexpr (RowSink<Sink> && std::is_copy_assignable_v<Sink>)
            return Sink(sink_in);
        else
            return (sink_in);
    }();
    auto stop = [&](LoopEnd how) {
        state.bit_position = bit_position;
        state.last_start = last_start;
        state.width = width;
        state.next_free = next_free;
        state.previous = previous;
        if constexpr (BOUNDED) state.first_byte = first_byte;
        if constexpr (RowSink<Sink> && std::is_copy_assignable_v<Sink>) sink_in = sink;
        return how;
    };

    // The code in hand and its entry, read one string ahead: the next code
    // is read while the current string goes out, so that the tests on it
    // find their values ready.
    if (bit_position > last_start) [[unlikely]]
        return stop(LoopEnd::REFILL);
    int code = code_at(window, static_cast<unsigned>(bit_position), code_mask);
    bit_position += width;
    CodeTableEntry entry = table[code];
    for (;;) {
        int first;  // the first byte of the code's string
        StringKind kind;
        CodeTableEntry* top = table;  // the stack's next free slot
        if (code < clear_code) {
            // A root: its one byte, no walk.
            first = code;
            kind = StringKind::ROOT;
        } else if (code - clear_code < 2) [[unlikely]] {
            return stop(code == clear_code ? LoopEnd::CLEARED : LoopEnd::STOPPED);
        } else if (code < next_free) [[likely]] {
            if (entry.prefix < clear_code) {
                // Two bytes, a root and the suffix: no stack.
                first = entry.prefix;
                kind = StringKind::PAIR;
            } else {
                // Onto the stack, last byte first; the code's own step
                // needs no test.
                (top++)->stack = entry.suffix;
                first = walk_string<BOUNDED>(table, top, entry.prefix, clear_code);
                kind = StringKind::STACK;
            }
        } else {
            // Not yet in the table: the previous string and its own first
            // byte, which goes into slot 0 below it.
            if (!BOUNDED && code > next_free) {
                bit_position -= width;
                state.first_byte = first_byte_of(table, previous, clear_code);
                return stop(LoopEnd::FORWARD_LINK);
            }
            ++top;
            first = walk_string<BOUNDED>(table, top, previous, clear_code);
            // Unbounded, every walk ends at a root, so the first byte of the
            // previous string is this one's too.
            table[0].stack = static_cast<std::uint8_t>(BOUNDED ? first_byte : first);
            kind = StringKind::STACK;
        }
        if constexpr (BOUNDED) first_byte = first;

        // The new entry goes in before the string goes out (unbounded, the
        // stack never reaches the slot of the next free entry).
        if (static_cast<std::uint32_t>(next_free) < code_mask) [[likely]] {
            add_entry<BOUNDED>(table, next_free++, previous, first);
        } else if (next_free < LZW_TABLE_SIZE) {
            // The entry that fills the current width, or the last one.
            add_entry<BOUNDED>(table, next_free++, previous, first);
            if (width < LZW_MAX_BITS) {
                ++width;
                --last_start;
                code_mask = (code_mask << 1) | 1u;
            }
        }
        previous = code;

        // The next code, read even where it may not be whole (the window's
        // spare bytes keep the read inside it) and used only where it is.
        const bool whole = bit_position <= last_start;
        const int next = code_at(window, static_cast<unsigned>(bit_position), code_mask);
        const CodeTableEntry next_entry = table[next];

        int status;
        if (kind == StringKind::ROOT)
            status = sink(first);
        else if (kind == StringKind::PAIR)
            status = put_pair(sink, first, entry.suffix);
        else
            status = put_string(sink, first, table, top);
        if (status) [[unlikely]] {
            state.status = status;
            return stop(LoopEnd::STOPPED);
        }
        if (!whole) [[unlikely]]
            return stop(LoopEnd::REFILL);
        bit_position += width;
        code = next;
        entry = next_entry;
    }
}

// The codes of one image, from the first to the end code. Returns LZW_OK
// at the end code or the sink's nonzero status. The unbounded copy of the
// code loop runs until the data first makes a forward link (a first code
// above the roots, or a code beyond the next free one); the bounded copy
// runs from there to the end of the image.
template <typename Source, typename Sink>
[[gnu::always_inline]] inline int decode_codes(CodeReader<Source>& reader, CodeTableEntry* table,
                                               int root_size, Sink& sink)
{
    const int clear_code = 1 << root_size;
    LoopState state;
    auto refill = [&] {
        state.bit_position = refill_window(reader, state.bit_position, state.width);
        state.last_start = reader.valid_bits - state.width;
    };
    bool bounded = false;
    for (;;) {
        // At the start and after a clear code: an empty table, and a first
        // code that goes to the sink as it is.
        state.width = root_size + 1;
        state.last_start = reader.valid_bits - state.width;
        state.next_free = clear_code + 2;
        if (state.bit_position > state.last_start) refill();
        const int code = code_at(reader.window, static_cast<unsigned>(state.bit_position), (1u << state.width) - 1u);
        state.bit_position += state.width;
        if (code == clear_code + 1) return LZW_OK;
        if (code == clear_code) continue;
        if (code > clear_code) bounded = true;
        if (const int status = sink(code)) return status;
        state.previous = code;
        state.first_byte = code;

        for (;;) {
            const LoopEnd end = bounded ? run_codes<true>(reader, table, clear_code, sink, state)
                                        : run_codes<false>(reader, table, clear_code, sink, state);
            if (end == LoopEnd::REFILL) {
                refill();
            } else if (end == LoopEnd::FORWARD_LINK) {
                bounded = true;
            } else if (end == LoopEnd::CLEARED) {
                break;
            } else {
                return state.status;
            }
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
    std::unique_ptr<CodeTableEntry[]> table(new (std::nothrow) CodeTableEntry[LZW_TABLE_SIZE]);
    if (!table) return LZW_NO_MEMORY;
    // Every entry starts as zero, the same as value-initialised; one memset
    // instead of the entry-by-entry stores a compiler makes of `()`.
    std::memset(table.get(), 0, sizeof(CodeTableEntry) * LZW_TABLE_SIZE);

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
