// Fuzz target over the LZW decoder alone: the input is one image's data
// (the root code size byte and the data sub-blocks), read from memory.
//
// Each input is decoded four times: through the template with an inlined
// sink, through the routine-pointer lzw_decode, through a source that hands
// over runs of bytes of varying length, and once more with a sink that
// stops the decode half way. The runs must agree, every pixel must be a code
// value, the pixel count must stay within 4096 per code received, and the
// decoder must read exactly through the sub-blocks' terminator.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lzw/lzw.h"

namespace {

// The status the stopping sink returns, unlike any of the decoder's own.
constexpr int SINK_STOP = 99;
// The smallest code width: a code never takes fewer bits of the data.
constexpr std::uint64_t MIN_CODE_BITS = 3;

// The input as a byte source: the data, then the end of the file.
struct MemorySource {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t taken = 0;  // bytes handed out

    int next()
    {
        if (taken == size) return LZW_END_OF_FILE;
        return data[taken++];
    }
};

// The input as a source of runs of bytes: 1 to 13 at a time, as many as
// asked for at most, varying with the place in the data.
struct RunSource {
    MemorySource& bytes;

    int operator()() const { return bytes.next(); }

    int take(std::uint8_t* to, int wanted) const
    {
        if (bytes.taken == bytes.size) return LZW_END_OF_FILE;
        std::size_t n = 1 + (bytes.taken * 7 + bytes.data[bytes.taken]) % 13;
        if (n > static_cast<std::size_t>(wanted)) n = static_cast<std::size_t>(wanted);
        if (n > bytes.size - bytes.taken) n = bytes.size - bytes.taken;
        std::memcpy(to, bytes.data + bytes.taken, n);
        bytes.taken += n;
        return static_cast<int>(n);
    }
};

// What a sink saw: how many pixels and a hash of them in order, with the
// hash as it was after `mark_at` pixels; with `stop_at_mark` the sink stops
// the decode there.
struct PixelTrace {
    std::uint64_t count = 0;
    std::uint64_t hash = 14695981039346656037u;
    std::uint64_t mark_at = 0;
    std::uint64_t hash_at_mark = 14695981039346656037u;
    bool stop_at_mark = false;

    int take(int pixel)
    {
        if (pixel < 0 || pixel >= LZW_TABLE_SIZE) {
            std::fprintf(stderr, "lzw fuzzer: pixel value %d is not a code\n", pixel);
            std::abort();
        }
        if (stop_at_mark && count == mark_at) return SINK_STOP;
        hash = (hash ^ static_cast<std::uint64_t>(pixel)) * 1099511628211u;
        ++count;
        if (count == mark_at) hash_at_mark = hash;
        return 0;
    }
};

// The routine-pointer run's source and sink.
MemorySource pointer_source;
PixelTrace pointer_trace;

int pointer_next_byte()
{
    return pointer_source.next();
}

int pointer_take_pixel(int pixel)
{
    return pointer_trace.take(pixel);
}

void check(bool condition, const char* what)
{
    if (condition) return;
    std::fprintf(stderr, "lzw fuzzer: %s\n", what);
    std::abort();
}

// Where the sub-block chain after the root size byte ends: the offset just
// past its 0 terminator, or past the data when the chain is cut.
std::size_t chain_end(const std::uint8_t* data, std::size_t size)
{
    std::size_t at = 1;
    while (at < size) {
        const std::size_t length = data[at++];
        if (length == 0) return at;
        at += length;
    }
    return size + 1;
}

void check_bytes_taken(int status, const MemorySource& source)
{
    const std::size_t end = chain_end(source.data, source.size);
    if (status == LZW_OK)
        check(source.taken == (end <= source.size ? end : source.size),
              "a decode did not end exactly at the data's terminator");
    else if (status == LZW_END_OF_FILE)
        check(source.taken == source.size, "an end of file came before the data ran out");
    else if (status == LZW_BAD_ROOT_SIZE)
        check(source.taken == 1 && (source.data[0] < 2 || source.data[0] > 9), "a root size was refused wrongly");
    else
        check(false, "a status the decoder never returns for memory input");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    MemorySource source{data, size, 0};
    PixelTrace whole;
    const int status = lzw_decode_with([&source] { return source.next(); },
                                       [&whole](int pixel) { return whole.take(pixel); });
    check_bytes_taken(status, source);
    const std::uint64_t codes = size * 8 / MIN_CODE_BITS;
    check(whole.count <= codes * LZW_TABLE_SIZE, "more than 4096 pixels per code");

    pointer_source = MemorySource{data, size, 0};
    pointer_trace = PixelTrace{};
    pointer_trace.mark_at = whole.count / 2;
    const int pointer_status = lzw_decode(pointer_next_byte, pointer_take_pixel);
    check(pointer_status == status && pointer_source.taken == source.taken &&
              pointer_trace.count == whole.count && pointer_trace.hash == whole.hash,
          "the routine-pointer decode differs from the template decode");

    MemorySource in_runs{data, size, 0};
    PixelTrace runs;
    const int runs_status = lzw_decode_with(RunSource{in_runs}, [&runs](int pixel) { return runs.take(pixel); });
    check(runs_status == status && in_runs.taken == source.taken && runs.count == whole.count && runs.hash == whole.hash,
          "the decode from runs of bytes differs from the decode byte by byte");
    if (whole.count < 2) return 0;

    MemorySource again{data, size, 0};
    PixelTrace half;
    half.mark_at = pointer_trace.mark_at;
    half.stop_at_mark = true;
    const int half_status = lzw_decode_with([&again] { return again.next(); },
                                            [&half](int pixel) { return half.take(pixel); });
    check(half_status == SINK_STOP && half.count == half.mark_at, "a sink's status did not stop the decode");
    check(half.hash == pointer_trace.hash_at_mark, "a stopped decode's pixels differ from the whole decode's");
    return 0;
}
