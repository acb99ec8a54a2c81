// The lzw fuzz target's sources, sinks and reference decode. The sources
// and the reference decode are compiled apart from the target, without
// coverage feedback: they are the reference's side, not code under test.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz_support {

// The input as a byte source: the data, then the end status.
struct MemorySource {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    int end_status = -1;
    std::size_t taken = 0;  // bytes handed out

    int next();
    // 1 to 13 bytes to `to`, at most `wanted`, varying with the place in
    // the data; the end status past it.
    int take(std::uint8_t* to, int wanted);
};

constexpr std::uint64_t HASH_START = 14695981039346656037u;

// What a sink saw: how many pixels and a hash of their low 8 bits in
// order, with the hash as it was after `mark_at` pixels; with
// `stop_at_mark` the sink stops the decode there with STOP_STATUS. A pixel
// value that is no code (0..4095) aborts. Inlined into each decode's sink.
struct PixelTrace {
    static constexpr int STOP_STATUS = 99;
    std::uint64_t count = 0;
    std::uint64_t hash = HASH_START;
    std::uint64_t mark_at = 0;
    std::uint64_t hash_at_mark = HASH_START;
    bool stop_at_mark = false;

    [[gnu::always_inline]] int take(int pixel)
    {
        if (pixel < 0 || pixel >= 4096) not_a_code(pixel);
        if (stop_at_mark && count == mark_at) return STOP_STATUS;
        hash = (hash ^ static_cast<std::uint64_t>(pixel & 0xFF)) * 1099511628211u;
        ++count;
        if (count == mark_at) hash_at_mark = hash;
        return 0;
    }
    [[noreturn]] static void not_a_code(int pixel);
};

// The reference decoder over `source` into `trace`; its status.
int reference_decode(MemorySource& source, PixelTrace& trace);

}  // namespace fuzz_support
