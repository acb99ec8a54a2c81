// The code table of one decode: for every entry its prefix code and last
// byte with a byte of the output stack (CodeTableEntry), and where its
// string stands in the output and how long it is, so that it can be copied
// from there. Used by the decode (decode.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lzw/basics.h"

// One code table slot: the string's prefix code and last byte, plus one
// byte of the output stack (slot k of the stack lives in entry k).
struct CodeTableEntry {
    std::uint16_t prefix;
    std::uint8_t suffix;
    std::uint8_t stack;
};
static_assert(sizeof(CodeTableEntry) == 4);

namespace lzw_detail {

// The most roots a code stream can have (root size 9).
constexpr int MAX_ROOTS = 512;
// Bytes a string's copy may read or write past its end (see copy_string).
constexpr int COPY_SLACK = static_cast<int>(LZW_COPY_SLACK);

struct CodeTable {
    // The string of each entry as prefix code and last byte; the stack of
    // the bounded walk in the stack bytes. Reads as if it had been set to 0
    // at the start of the decode (see zero_entries_to).
    CodeTableEntry entries[LZW_TABLE_SIZE];
    // Where each entry's string stands in the output and how long it is, for
    // the entries of the current table while the codes are copied; length 0
    // for the clear and end codes.
    const std::uint8_t* start[LZW_TABLE_SIZE];
    std::uint16_t length[LZW_TABLE_SIZE];
    // Each root's one-byte string, for the copies, and room for a copy's
    // reach past the last.
    std::uint8_t roots[MAX_ROOTS + COPY_SLACK];
    // Entries from here on have been neither set to 0 nor written.
    int zeroed;
};

// Sets to 0 the entries below `end` not yet set, so that every entry a code
// or a prefix can name reads as in a table set to 0 at the start.
inline void zero_entries_to(CodeTable& table, int end)
{
    if (end <= table.zeroed) return;
    std::memset(static_cast<void*>(table.entries + table.zeroed), 0,
                sizeof(CodeTableEntry) * static_cast<std::size_t>(end - table.zeroed));
    table.zeroed = end;
}

// Prepares a table for a decode with `clear_code` roots: each root's string,
// the clear and end codes' entries, and the entries the first codes can name
// set to 0.
inline void start_table(CodeTable& table, int clear_code)
{
    for (int root = 0; root < clear_code + COPY_SLACK; ++root)
        table.roots[root] = static_cast<std::uint8_t>(root);
    for (int root = 0; root < clear_code; ++root) {
        table.start[root] = table.roots + root;
        table.length[root] = 1;
    }
    table.length[clear_code] = 0;
    table.length[clear_code + 1] = 0;
    // The end code's entry leads to the clear code, where a walk stops.
    table.entries[clear_code + 1] = {static_cast<std::uint16_t>(clear_code), 0, 0};
    table.zeroed = clear_code + 2;
    zero_entries_to(table, clear_code * 2);
}

// Adds entry `at`: the string `prefix` followed by `suffix`, leaving its
// stack byte as it is.
inline void set_entry(CodeTable& table, int at, int prefix, int suffix)
{
    table.entries[at].prefix = static_cast<std::uint16_t>(prefix);
    table.entries[at].suffix = static_cast<std::uint8_t>(suffix);
}

// The last slot of the bounded walk's stack: a string is at most 4096 bytes,
// its first byte and 4095 on the stack.
constexpr int STACK_END = LZW_TABLE_SIZE - 1;

// Pushes the suffixes of the string of `code` from its last byte down, from
// stack slot `top` on, while the code is above the clear code and the stack
// has room; returns where the walk stopped (the string's first byte when
// the table is sound) and moves `top` past the last slot written. A prefix
// may lead anywhere, even back to an entry already visited: the stack's
// end bounds the walk.
inline int walk_string(CodeTable& table, int& top, int code, int clear_code)
{
    CodeTableEntry* const entries = table.entries;
    int at = code;
    int slot = top;
    while (at > clear_code && slot < STACK_END) {
        entries[slot++].stack = entries[at].suffix;
        at = entries[at].prefix;
    }
    top = slot;
    return at;
}

}  // namespace lzw_detail
