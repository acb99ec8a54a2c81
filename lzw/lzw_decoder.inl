// The decoder itself, as a template over its byte source and pixel sink so
// that a caller's sink can be inlined into the decode loop. Included by
// lzw.h; lzw_decode is this template instantiated with routine pointers.
//
// A source may also offer `int take(std::uint8_t* to, int wanted)`, which
// hands over 1..wanted bytes at once (or a negative status); the code
// reader then fills its window a run of bytes at a time instead of calling
// the source once per byte. A sink may also hold its current row and let
// the decoder write into it (RowSink, below).
//
// Two copies of the code loop share the work: the unbounded one, fast, for
// tables in which every prefix lies below its own entry (all that encoders
// make), and the bounded one for anything else the data may say.
#pragma once

#include <bit>
#include <concepts>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

// How many places past the pixels it has stored the decoder may write into a
// row sink's row (see RowSink).
constexpr int ROW_SPARE_PIXELS = 3;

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
    // the array; they only ever hold masked-off bits. Only the bytes up to
    // the fourth past the data are ever read, and each refill sets those.
    std::uint8_t window[WINDOW_SIZE + 4];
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
    std::memset(r.window + fill, 0, 4);  // what a read of the last codes takes past the data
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
    // Entries below it hold what they would in a table set to 0 before the
    // decode; those above it have never been read or written, apart from
    // stack bytes. It stays above every code of the current width.
    int zeroed = 0;
};

// How a run of the code loop ended: at a clear code; at the end code or a
// sink's nonzero status; at a code that may reach past the window; where
// the codes widened past the entries set to 0 so far; or, in the unbounded
// copy, where the bounded one must go on: at a code that could make a
// loop, left unread, or once the table is full.
enum class LoopEnd { CLEARED, STOPPED, REFILL, WIDENED, HAND_OVER };

// The code at `bit_position`: one 24-bit read, a shift and a mask.
inline int code_at(const std::uint8_t* window, unsigned bit_position, std::uint32_t code_mask)
{
    const std::uint32_t bits = window_bits(window, static_cast<int>(bit_position >> 3)) >>
                               (bit_position & 7);
    return static_cast<int>(bits & code_mask);
}

// A sink that holds its current row may let the decoder write strings
// straight into the row: `room()` is how many pixels still fit in it,
// `place(pixel)` stores one and moves on, `place_at(offset, pixel)` stores
// one `offset` places ahead without moving on, and `advance(count)` moves
// on over places already stored. The decoder may store up to
// ROW_SPARE_PIXELS places beyond the pixels it then advances over, always
// inside room(); the next pixels overwrite them, and once the decode has
// ended the sink's owner puts back what those places held before.
template <typename Sink>
concept RowSink = requires(Sink& sink, int pixel) {
    { sink.room() } -> std::convertible_to<int>;
    sink.place(pixel);
    sink.place_at(0, pixel);
    sink.advance(1);
};

// Where the unbounded copy of the code loop starts its stack: the slots
// below it let a string be copied four bytes at a time. Every string the
// unbounded copy can make fits above it (the longest, with a root size of
// 2, takes 4090 slots).
constexpr int UNBOUNDED_STACK_BASE = 4;
static_assert(UNBOUNDED_STACK_BASE >= 3, "four bytes at a time read three slots below the base");

// Hands the string `first`, then the stack from the slot below `top` down
// to slot `base` (at least one), then `repeats` more copies of `first`, to
// the sink. A sink that says how much room its row has takes a string that
// fits with no test per pixel -- four stack bytes at a time where the
// stack has slots below its base (FOUR_AT_A_TIME) and the row room for the
// spare places -- and a longer one a row's room at a time.
template <bool FOUR_AT_A_TIME, typename Sink>
[[gnu::always_inline]] inline int put_string(Sink& sink, int first, const CodeTableEntry* base,
                                             const CodeTableEntry* top, int repeats = 0)
{
    std::ptrdiff_t depth = top - base;
    if (depth <= 0) __builtin_unreachable();
    if constexpr (RowSink<Sink>) {
        const std::ptrdiff_t room = static_cast<std::ptrdiff_t>(sink.room());
        if (FOUR_AT_A_TIME && depth + repeats + ROW_SPARE_PIXELS < room) [[likely]] {
            sink.place(first);
            int offset = 0;
            do {
                sink.place_at(offset, top[-1].stack);
                sink.place_at(offset + 1, top[-2].stack);
                sink.place_at(offset + 2, top[-3].stack);
                sink.place_at(offset + 3, top[-4].stack);
                offset += 4;
                top -= 4;
            } while (top > base);
            for (offset = static_cast<int>(depth); offset < depth + repeats; offset += 4) {
                sink.place_at(offset, first);
                sink.place_at(offset + 1, first);
                sink.place_at(offset + 2, first);
                sink.place_at(offset + 3, first);
            }
            sink.advance(static_cast<int>(depth) + repeats);
            return 0;
        }
    }
    // Pixel k of the string, 0 to depth + repeats.
    auto pixel = [&](std::ptrdiff_t k) { return k == 0 || k > depth ? first : base[depth - k].stack; };
    const std::ptrdiff_t length = depth + repeats + 1;
    std::ptrdiff_t k = 0;
    if constexpr (RowSink<Sink>) {
        // Row by row: what fits -- the first byte, the stack, the repeats,
        // each in a loop of its own -- then one pixel through the sink,
        // which moves on to the next row.
        for (;;) {
            const std::ptrdiff_t room = static_cast<std::ptrdiff_t>(sink.room());
            const std::ptrdiff_t fits = k + room < length ? k + room : length;
            if (k == 0 && fits > 0) {
                sink.place(first);
                k = 1;
            }
            const std::ptrdiff_t stack_fits = fits < depth + 1 ? fits : depth + 1;
            for (; k < stack_fits; ++k) sink.place(base[depth - k].stack);
            for (; k < fits; ++k) sink.place(first);
            if (k == length) return 0;
            if (const int status = sink(pixel(k++))) return status;
            if (k == length) return 0;
        }
    }
    for (; k < length; ++k)
        if (const int status = sink(pixel(k))) return status;
    return 0;
}

// Hands a string of one to three bytes to the sink: `first`, `second` and
// `third`, as far as `length` goes. Where the row has room for all three,
// all three are stored and the sink moves on over `length` of them, with no
// test of the length.
template <typename Sink>
[[gnu::always_inline]] inline int put_three(Sink& sink, int first, int second, int third,
                                            std::ptrdiff_t length)
{
    if constexpr (RowSink<Sink>) {
        if (sink.room() >= 3) [[likely]] {
            sink.place_at(0, first);
            sink.place_at(1, second);
            sink.place_at(2, third);
            sink.advance(length);
            return 0;
        }
    }
    if (const int status = sink(first)) return status;
    if (length == 1) return 0;
    if (const int status = sink(second)) return status;
    return length == 3 ? sink(third) : 0;
}

// How the table holds a prefix: as the byte offset of the prefix code's
// entry (four times the code), so that each step of a walk is a load from
// the table's start plus the value the last load gave, with no scaling of
// the index between them.
constexpr std::uint32_t link_of(int code)
{
    return static_cast<std::uint32_t>(code) * sizeof(CodeTableEntry);
}

// A link as a walk holds it: as wide as an address, so that the value one
// load gives is the index of the next with no widening between them.
using WalkLink = std::uintptr_t;

constexpr int code_of(WalkLink link)
{
    return static_cast<int>(link / sizeof(CodeTableEntry));
}

// The entry a link leads to.
inline const CodeTableEntry& linked(const CodeTableEntry* table, WalkLink link)
{
    return *reinterpret_cast<const CodeTableEntry*>(reinterpret_cast<const char*>(table) + link);
}

// Address checking sees no load written in assembly: its builds keep to
// the plain form, so that every read of the table is checked.
#if defined(__SANITIZE_ADDRESS__)
#define TGVIEW_ADDRESS_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TGVIEW_ADDRESS_CHECKS 1
#endif
#endif

// The prefix link of the entry at `link`. On x86-64 one load from the
// table's start indexed by the link, so that nothing stands between one
// load of a walk and the next (a compiler would otherwise add the table's
// start to the link first, since the suffix is read through it too, which
// costs a cycle per byte of a walk); it reads the table as it stands.
inline WalkLink prefix_link(const CodeTableEntry* table, WalkLink link)
{
#if defined(__x86_64__) && !defined(TGVIEW_ADDRESS_CHECKS)
    WalkLink prefix;
    asm("movzwl (%1,%2), %k0"
        : "=r"(prefix)
        : "r"(table), "r"(link),
          "m"(*reinterpret_cast<const CodeTableEntry(*)[LZW_TABLE_SIZE]>(table)));
    return prefix;
#else
    return linked(table, link).prefix;
#endif
}

// Pushes the suffixes of the string of the entry at `link` from its last
// byte down, from slot `top` of the stack on; returns the link of the
// string's first byte (a root), where the walk ends, and moves `top` past
// the last slot written. The bounded walk stops after 4095 slots, whatever
// the table says.
template <bool BOUNDED>
[[gnu::always_inline]] inline WalkLink walk_string(const CodeTableEntry* table,
                                                    CodeTableEntry*& top, WalkLink link,
                                                    int clear_code)
{
    // No code in a walk is the clear or end code, so every one above the
    // clear code is a table entry.
    CodeTableEntry* const stack_end = const_cast<CodeTableEntry*>(table) + (LZW_TABLE_SIZE - 1);
    WalkLink at = link;
    const WalkLink clear = link_of(clear_code);
    while (at > clear && (!BOUNDED || top < stack_end)) {
        (top++)->stack = linked(table, at).suffix;
        at = prefix_link(table, at);
    }
    return at;
}

// Steps of a walk taken with no test of where the string ends.
constexpr int FIXED_WALK_STEPS = 3;

// walk_string for the unbounded loop, where a root's entry holds the root
// as its prefix (see mark_roots): the first FIXED_WALK_STEPS steps are
// taken whatever the string's length, a step from a root staying at the
// root and leaving the stack as it is, so that a short string costs no
// branch that waits for the walk; a longer string goes on in the loop.
inline WalkLink walk_string_unbounded(const CodeTableEntry* table, CodeTableEntry*& top,
                                      WalkLink link, int clear_code)
{
    WalkLink at = link;
    const WalkLink clear = link_of(clear_code);
    auto fixed_steps = [&](auto count) {
#pragma GCC unroll 8
        for (int step = 0; step < decltype(count)::value; ++step) {
            top->stack = linked(table, at).suffix;
            top += at > clear;
            at = prefix_link(table, at);
        }
    };
    fixed_steps(std::integral_constant<int, FIXED_WALK_STEPS>{});
    if (at > clear) [[unlikely]] {
        fixed_steps(std::integral_constant<int, 4>{});
        if (at > clear) return walk_string<false>(table, top, at, clear_code);
    }
    return at;
}

// The first byte of `code`'s string: the root its prefixes end at. Only
// where every prefix lies below its own entry.
inline int first_byte_of(const CodeTableEntry* table, int code, int clear_code)
{
    std::uint32_t at = link_of(code);
    while (at > link_of(clear_code)) at = linked(table, at).prefix;
    return code_of(at);
}

// Sets entry `at` to the string `prefix` followed by `suffix`, in one
// store (the stack byte, free between walks, becomes 0).
inline void set_entry(CodeTableEntry* table, int at, int prefix, int suffix)
{
    if constexpr (std::endian::native == std::endian::little) {
        const std::uint32_t packed = link_of(prefix) | static_cast<std::uint32_t>(suffix) << 16;
        std::memcpy(table + at, &packed, sizeof packed);
    } else {
        table[at] = {static_cast<std::uint16_t>(link_of(prefix)), static_cast<std::uint8_t>(suffix), 0};
    }
}

// Adds the entry `at` apart from its stack byte, which may hold a byte of
// the string on the stack.
inline void add_entry_beside_stack(CodeTableEntry* table, int at, int prefix, int suffix)
{
    table[at].prefix = static_cast<std::uint16_t>(link_of(prefix));
    table[at].suffix = static_cast<std::uint8_t>(suffix);
}

// The bounded copy of the code loop, for whatever the data says: over the
// codes that lie whole in the window, up to a clear code, the end code or
// a sink's nonzero status. A prefix may lead to an entry above its own or
// back to one already visited, so every walk is bounded; a code beyond the
// next free one is taken as the next free one. Data made by an encoder
// never comes here (see decode_codes).
template <typename Source, typename Sink>
[[gnu::noinline]] LoopEnd run_bounded_codes(const CodeReader<Source>& reader, CodeTableEntry* table,
                                            int clear_code, Sink& sink, LoopState& state)
{
    const std::uint8_t* const window = reader.window;
    int bit_position = state.bit_position;
    int last_start = state.last_start;
    int width = state.width;
    // Below 12 bits an entry at the mask widens the code.
    std::uint32_t code_mask = (1u << width) - 1u;
    int next_free = state.next_free;
    int previous = state.previous;
    int first_byte = state.first_byte;  // of the string last output
    auto stop = [&](LoopEnd how) {
        state.bit_position = bit_position;
        state.last_start = last_start;
        state.width = width;
        state.next_free = next_free;
        state.previous = previous;
        state.first_byte = first_byte;
        return how;
    };

    for (;;) {
        if (bit_position > last_start) return stop(LoopEnd::REFILL);
        const int code = code_at(window, static_cast<unsigned>(bit_position), code_mask);
        bit_position += width;
        const CodeTableEntry entry = table[code];
        int first;       // the first byte of the code's string
        int length = 0;  // 1 or 2 for a root or a two-byte string; 0 for a string on the stack
        CodeTableEntry* top = table;  // the stack's next free slot
        // A root's entry holds the root as its prefix, and the clear and end
        // codes' entries a prefix that is no root (see mark_roots).
        if (entry.prefix < link_of(clear_code) && code < next_free) {
            first = code_of(entry.prefix);
            length = 2 - (code < clear_code);
        } else if (code - clear_code < 2) {
            return stop(code == clear_code ? LoopEnd::CLEARED : LoopEnd::STOPPED);
        } else if (code < next_free) {
            (top++)->stack = entry.suffix;
            first = code_of(walk_string<true>(table, top, entry.prefix, clear_code));
        } else {
            // Not yet in the table (or beyond it): the previous string and
            // the first byte of the string last output, in the stack's
            // first slot.
            ++top;
            first = code_of(walk_string<true>(table, top, link_of(previous), clear_code));
            table->stack = static_cast<std::uint8_t>(first_byte);
        }
        first_byte = first;

        // The new entry goes in before the string goes out.
        if (next_free < LZW_TABLE_SIZE) {
            add_entry_beside_stack(table, next_free, previous, first);
            if (static_cast<std::uint32_t>(next_free) == code_mask && width < LZW_MAX_BITS) {
                ++width;
                --last_start;
                code_mask = (code_mask << 1) | 1u;
            }
            ++next_free;
        }
        previous = code;

        const int status = length ? put_three(sink, first, entry.suffix, entry.suffix, length)
                                  : put_string<false>(sink, first, table, top);
        if (status) {
            state.status = status;
            return stop(LoopEnd::STOPPED);
        }
        if (static_cast<int>(code_mask) >= state.zeroed) return stop(LoopEnd::WIDENED);
    }
}

// The entry at `link` as one value: the prefix's link in the low 16 bits,
// the suffix in the next 8 (the stack byte above them is left as it is).
inline std::uint32_t linked_bits(const CodeTableEntry* table, std::uint32_t link)
{
    if constexpr (std::endian::native == std::endian::little) {
        std::uint32_t bits;
        std::memcpy(&bits, &linked(table, link), sizeof bits);
        return bits;
    } else {
        const CodeTableEntry& entry = linked(table, link);
        return entry.prefix | static_cast<std::uint32_t>(entry.suffix) << 16 |
               static_cast<std::uint32_t>(entry.stack) << 24;
    }
}

// Entry `code` as one value, as linked_bits.
inline std::uint32_t entry_bits(const CodeTableEntry* table, int code)
{
    return linked_bits(table, link_of(code));
}

// The bit position at which the unbounded loop must stop to look, for the
// code in hand whose entry goes in at `next_free`, with the next code at
// `bit_position`: that of the code after the one whose entry fills the
// current width (or the table), or of the first code not whole in the window.
inline int check_position(int bit_position, int valid_bits, int width, int next_free,
                          std::uint32_t code_mask)
{
    const int widen_at = bit_position + (static_cast<int>(code_mask) - next_free) * width;
    const int refill_at = valid_bits - width + 1;
    return widen_at < refill_at ? widen_at : refill_at;
}

// Copies to `window` the bytes of the reader's window that codes from
// `bit_position` on can read, at the same places: those from the code's
// byte to the fourth past the data, which a read of the last whole code
// may reach. A short stream copies a few bytes rather than the window.
template <typename Source>
void copy_readable_bytes(std::uint8_t* window, const CodeReader<Source>& reader,
                         int bit_position)
{
    constexpr int size = static_cast<int>(sizeof reader.window);
    const int from = bit_position >> 3;
    const int end = (reader.valid_bits >> 3) + 4;
    const int to = end < size ? end : size;
    if (from < to)
        std::memcpy(window + from, reader.window + from, static_cast<std::size_t>(to - from));
}

// The unbounded copy of the code loop, where every prefix lies below its
// own entry, so that a walk ends by itself. It runs from the first code of
// a table until a clear code, the end code or a sink's nonzero status, a
// code that may reach past the window, or until the bounded copy must go
// on: at the first code that could make a loop (one beyond the next free
// code), left unread, or once the table is full.
//
// Every code adds an entry. One test of the bit position, against where
// the codes widen or the window's whole codes end, stands in for the tests
// of both; a root and a two-byte string take the same path. Kept out of
// line and free of calls (a refill ends the run), so that the hot state --
// held in locals, a row sink's span too, where the sink's stores into its
// frame cannot make the compiler reload it -- has the registers; the window
// is copied into the loop's frame, so that no register holds its place.
template <int CLEAR_CODE, typename Source, typename Sink>
[[gnu::noinline]] LoopEnd run_unbounded_codes(const CodeReader<Source>& reader,
                                              CodeTableEntry* table, Sink& sink_in,
                                              LoopState& state)
{
    constexpr int clear_code = CLEAR_CODE;
    // A copy of the window in this frame, reached from the stack pointer,
    // so that no register holds where it is. Only the bytes this run can
    // read are copied: from the code in hand to the four past the data.
    std::uint8_t window[sizeof reader.window];
    int bit_position = state.bit_position;
    copy_readable_bytes(window, reader, bit_position);
    int width = state.width;
    std::uint32_t code_mask = (1u << width) - 1u;
    int next_free = state.next_free;
    int previous = state.previous;
    decltype(auto) sink = [&]() -> decltype(auto) {
        if constexpr (RowSink<Sink> && std::is_copy_assignable_v<Sink>)
            return Sink(sink_in);
        else
            return (sink_in);
    }();
    auto stop = [&](LoopEnd how) {
        state.bit_position = bit_position;
        state.last_start = reader.valid_bits - width;
        state.width = width;
        state.next_free = next_free;
        state.previous = previous;
        if constexpr (RowSink<Sink> && std::is_copy_assignable_v<Sink>) sink_in = sink;
        return how;
    };

    if (bit_position + width > reader.valid_bits) [[unlikely]]
        return stop(LoopEnd::REFILL);
    int code = code_at(window, static_cast<unsigned>(bit_position), code_mask);
    bit_position += width;
    std::uint32_t entry = entry_bits(table, code);
    int check_at = check_position(bit_position, reader.valid_bits, width, next_free, code_mask);
    CodeTableEntry* const base = table + UNBOUNDED_STACK_BASE;
    // The code whose string the stack holds (until another string is
    // walked onto it), the top of that stack and how many copies of the
    // string's first byte followed it when it last went out. A code not yet
    // in the table that follows that code is its string and the first byte
    // once more, so it goes out from the same stack with one more copy,
    // with no walk.
    int replay_code = -1;
    const CodeTableEntry* replay_top = base;
    int replay_repeats = 0;
    for (;;) {
        int first;  // the first byte of the code's string
        int next;   // the next code and its entry, read while this string goes out
        std::uint32_t next_entry;
        // The new entry goes in before the string goes out (the stack never
        // reaches the slot of the next free entry). The next code is read
        // even where it may not be whole (the window's spare bytes keep the
        // read inside it) and used only where it is.
        auto add_entry_and_read_next = [&] {
            set_entry(table, next_free++, previous, first);
            previous = code;
            next = code_at(window, static_cast<unsigned>(bit_position), code_mask);
            next_entry = entry_bits(table, next);
        };
        int status;
        // Strings of up to three bytes take one path with no branch on
        // their length: the entry of the code's prefix is read whatever the
        // code, and its prefix is the string's first byte in all three
        // cases, since a root's entry holds the root as its prefix; the
        // clear and end codes' entries lead to no root (see mark_roots).
        const std::uint32_t prefix = entry & 0xFFFF;
        const std::uint32_t prefix_entry = linked_bits(table, prefix);
        const std::uint32_t first_of_three = prefix_entry & 0xFFFF;
        if (first_of_three < link_of(clear_code) && code < next_free) [[likely]] {
            first = code_of(first_of_three);
            const bool three = prefix >= link_of(clear_code);
            const int suffix = static_cast<int>((entry >> 16) & 0xFF);
            const int second = three ? static_cast<int>((prefix_entry >> 16) & 0xFF) : suffix;
            add_entry_and_read_next();
            status = put_three(sink, first, second, suffix,
                               std::ptrdiff_t{1} + (code > clear_code) + three);
        } else {
            CodeTableEntry* top = base;  // the stack's next free slot
            int repeats = 0;             // copies of the first byte after the stack
            if (code - clear_code < 2) [[unlikely]] {
                return stop(code == clear_code ? LoopEnd::CLEARED : LoopEnd::STOPPED);
            } else if (code < next_free) [[likely]] {
                // Onto the stack, last byte first; the code's own step and
                // its prefix's, whose entry is in hand, need no test.
                (top++)->stack = static_cast<std::uint8_t>(entry >> 16);
                (top++)->stack = static_cast<std::uint8_t>(prefix_entry >> 16);
                first = code_of(walk_string_unbounded(table, top, first_of_three, clear_code));
                replay_top = top;
                replay_repeats = 0;
            } else if (code == next_free) {
                // Not yet in the table: the previous string and its first
                // byte, the suffix of the entry the previous code added.
                if (previous == replay_code) {
                    first = table[next_free - 1].suffix;
                    top = const_cast<CodeTableEntry*>(replay_top);
                    repeats = ++replay_repeats;
                } else {
                    // Walked, with the first byte in the stack's first slot.
                    ++top;
                    first = code_of(walk_string_unbounded(table, top, link_of(previous), clear_code));
                    base->stack = static_cast<std::uint8_t>(first);
                    replay_top = top;
                    replay_repeats = 0;
                }
            } else {
                bit_position -= width;
                state.first_byte = first_byte_of(table, previous, clear_code);
                return stop(LoopEnd::HAND_OVER);
            }
            replay_code = code;
            add_entry_and_read_next();
            status = put_string<true>(sink, first, base, top, repeats);
        }
        if (status) [[unlikely]] {
            state.status = status;
            return stop(LoopEnd::STOPPED);
        }
        if (bit_position >= check_at) [[unlikely]] {
            if (next_free > static_cast<int>(code_mask)) {
                if (width == LZW_MAX_BITS) {
                    state.first_byte = first;
                    return stop(LoopEnd::HAND_OVER);
                }
                ++width;
                code_mask = (code_mask << 1) | 1u;
                if (static_cast<int>(code_mask) >= state.zeroed) return stop(LoopEnd::WIDENED);
            }
            if (bit_position + width > reader.valid_bits) return stop(LoopEnd::REFILL);
            // Read afresh, with nothing kept from the read above.
            asm("" : "+r"(bit_position));
            next = code_at(window, static_cast<unsigned>(bit_position), code_mask);
            next_entry = entry_bits(table, next);
            check_at = check_position(bit_position + width, reader.valid_bits, width, next_free,
                                      code_mask);
        }
        bit_position += width;
        code = next;
        entry = next_entry;
    }
}

// Gives each root's entry the root itself as its prefix, and the clear and
// end codes' entries the clear code, which is no root, so that the code
// loops find the first byte of a root, of a two-byte and of a three-byte
// string in the same place and tell them from every other code with one
// test, and a walk from a root stays there. No entry added later lies
// below the first free code. The entries are written whole, suffix and
// stack byte 0, and count as set to 0 (LoopState.zeroed); on a
// little-endian machine four at a time.
inline void mark_roots(CodeTableEntry* table, int clear_code, LoopState& state)
{
    int root = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // Four entries' prefix links, in a 16-byte vector.
        using FourLinks [[gnu::vector_size(16)]] = std::uint32_t;
        FourLinks links = {link_of(0), link_of(1), link_of(2), link_of(3)};
        const FourLinks step = {link_of(4), link_of(4), link_of(4), link_of(4)};
        for (; root + 4 <= clear_code; root += 4) {
            std::memcpy(table + root, &links, sizeof links);
            links += step;
        }
    }
    for (; root < clear_code; ++root) set_entry(table, root, root, 0);
    set_entry(table, clear_code, clear_code, 0);
    set_entry(table, clear_code + 1, clear_code, 0);
    state.zeroed = clear_code + 2;
}

// The unbounded copy of the code loop with the clear code as a constant.
template <typename Source, typename Sink>
LoopEnd run_unbounded(const CodeReader<Source>& reader, CodeTableEntry* table, int clear_code,
                      Sink& sink, LoopState& state)
{
    switch (clear_code) {
    case 4: return run_unbounded_codes<4>(reader, table, sink, state);
    case 8: return run_unbounded_codes<8>(reader, table, sink, state);
    case 16: return run_unbounded_codes<16>(reader, table, sink, state);
    case 32: return run_unbounded_codes<32>(reader, table, sink, state);
    case 64: return run_unbounded_codes<64>(reader, table, sink, state);
    case 128: return run_unbounded_codes<128>(reader, table, sink, state);
    case 256: return run_unbounded_codes<256>(reader, table, sink, state);
    default: return run_unbounded_codes<512>(reader, table, sink, state);
    }
}

// Entries set to 0 at the least when the codes widen to need it: the
// first 256 cost less at once than the stops of the code loop as each of
// the narrow widths is reached.
constexpr int FIRST_ZEROED_ENTRIES = 256;

// Sets to 0 the entries that a code of the current width can name and that
// have not been set yet, and at the least the first FIRST_ZEROED_ENTRIES.
// Every entry a code can reach then reads as it would had the whole table
// been set to 0 at the start, while a small image sets only the entries
// its codes can name.
inline void zero_entries_of_width(CodeTableEntry* table, LoopState& state)
{
    const int named = 1 << state.width;
    if (state.zeroed >= named) return;
    const int reach = named > FIRST_ZEROED_ENTRIES ? named : FIRST_ZEROED_ENTRIES;
    std::memset(table + state.zeroed, 0,
                sizeof(CodeTableEntry) * static_cast<std::size_t>(reach - state.zeroed));
    state.zeroed = reach;
}

// The codes of one image, from the first to the end code. Returns LZW_OK
// at the end code or the sink's nonzero status. After each clear code the
// unbounded copy of the code loop runs until the data makes a forward link
// (a first code above the roots, or a code beyond the next free one) or
// fills the table; the bounded copy runs from there to the next clear code.
template <typename Source, typename Sink>
[[gnu::always_inline]] inline int decode_codes(CodeReader<Source>& reader, CodeTableEntry* table,
                                               int root_size, Sink& sink)
{
    const int clear_code = 1 << root_size;
    LoopState state;
    state.width = root_size + 1;
    mark_roots(table, clear_code, state);
    zero_entries_of_width(table, state);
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
        // After a clear no entry of the new table can lead to an older one.
        bounded = code > clear_code || fallback_forced();
        if (const int status = sink(code)) return status;
        state.previous = code;
        state.first_byte = code;

        for (;;) {
            const LoopEnd end = bounded ? run_bounded_codes(reader, table, clear_code, sink, state)
                                        : run_unbounded(reader, table, clear_code, sink, state);
            if (end == LoopEnd::REFILL) {
                refill();
            } else if (end == LoopEnd::WIDENED) {
                zero_entries_of_width(table, state);
            } else if (end == LoopEnd::HAND_OVER) {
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
    // Left unset here: the decode sets entries to 0 as its codes widen to
    // reach them (see zero_entries_of_width).
    std::unique_ptr<CodeTableEntry[]> table(new (std::nothrow) CodeTableEntry[LZW_TABLE_SIZE]);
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
