// Fuzz target over the LZW decoder alone: the input is one image's data
// (the root code size byte and the data sub-blocks), read from memory and
// followed by the end of the file -- or, for an input whose size is a
// multiple of 3, by a read failure.
//
// Each input is decoded by the plain reference decoder and three times by
// the viewer's: through the template with an inlined sink; the same with
// the bounded fallback forced; and one more way, by the input's size:
// through the routine-pointer lzw_decode, through a source that hands over
// runs of bytes of varying length (with the fallback forced or not), or
// with a sink that stops the decode half way. Every whole decode must give
// the reference's status, bytes taken and pixels (their low 8 bits, in
// order); the stopped one the same pixels up to the stop. The reference's
// own decode must stay within 4096 pixels per code and stop exactly where
// its contract says.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lzw/lzw.h"
#include "fuzz/lzw_fuzz_support.h"

namespace {

using fuzz_support::MemorySource;
using fuzz_support::PixelTrace;

// The status the stopping sink returns, unlike any of the decoder's own.
constexpr int SINK_STOP = PixelTrace::STOP_STATUS;
// The smallest code width: a code never takes fewer bits of the data.
constexpr std::uint64_t MIN_CODE_BITS = 3;

// One decode's outcome.
struct Outcome {
    int status = 0;
    MemorySource source;
    PixelTrace trace;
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

// The reference's stream position, from the data alone: just past the
// terminator, or wherever the data ran out.
void check_bytes_taken(const Outcome& r)
{
    const MemorySource& source = r.source;
    const std::size_t end = chain_end(source.data, source.size);
    if (r.status == LZW_OK)
        check(source.taken == (end <= source.size ? end : source.size),
              "the reference did not end exactly at the data's terminator");
    else if (r.status == source.end_status)
        check(source.taken == source.size, "the reference met the data's end before the data ran out");
    else if (r.status == LZW_BAD_ROOT_SIZE)
        check(source.taken == 1 && (source.data[0] < 2 || source.data[0] > 9), "the reference refused a root size wrongly");
    else
        check(false, "the reference returned a status it never returns for memory input");
}

Outcome reference_outcome(const MemorySource& input)
{
    Outcome r;
    r.source = input;
    r.status = fuzz_support::reference_decode(r.source, r.trace);
    return r;
}

// A whole decode of the viewer's against the reference's.
void check_alike(const Outcome& have, const Outcome& want, const char* what)
{
    check(have.status == want.status && have.source.taken == want.source.taken &&
              have.trace.count == want.trace.count && have.trace.hash == want.trace.hash,
          what);
}

template <typename MakeSource>
Outcome viewer_outcome(const MemorySource& input, bool fallback, std::uint64_t mark_at, bool stop_at_mark,
                       MakeSource make_source)
{
    Outcome v;
    v.source = input;
    v.trace.mark_at = mark_at;
    v.trace.stop_at_mark = stop_at_mark;
    lzw_force_fallback(fallback);
    v.status = lzw_decode_with(make_source(v.source), [&v](int pixel) { return v.trace.take(pixel); });
    lzw_force_fallback(false);
    return v;
}

auto byte_by_byte = [](MemorySource& source) { return [&source] { return source.next(); }; };
// The input as a source of runs of bytes as well.
struct RunSource {
    MemorySource& bytes;
    int operator()() const { return bytes.next(); }
    int take(std::uint8_t* to, int wanted) const { return bytes.take(to, wanted); }
};
auto in_runs = [](MemorySource& source) { return RunSource{source}; };

// The third decode of an input: one of the other ways to call the decoder,
// chosen by the input's size.
void check_third_way(const MemorySource& input, const Outcome& want, const Outcome& whole, std::uint64_t half)
{
    switch (input.size % 4) {
    case 0: {
        pointer_source = input;
        pointer_trace = PixelTrace{};
        Outcome pointer;
        pointer.status = lzw_decode(pointer_next_byte, pointer_take_pixel);
        pointer.source = pointer_source;
        pointer.trace = pointer_trace;
        check_alike(pointer, want, "the routine-pointer decode differs from the reference");
        return;
    }
    case 1:
        check_alike(viewer_outcome(input, false, 0, false, in_runs), want,
                    "the decode from runs of bytes differs from the reference");
        return;
    case 2:
        check_alike(viewer_outcome(input, true, 0, false, in_runs), want,
                    "the decode from runs of bytes with the fallback forced differs from the reference");
        return;
    default: {
        if (half == 0 || whole.trace.count <= half) return;
        const Outcome stopped = viewer_outcome(input, false, half, true, byte_by_byte);
        check(stopped.status == SINK_STOP && stopped.trace.count == half, "a sink's status did not stop the decode");
        check(stopped.trace.hash == whole.trace.hash_at_mark, "a stopped decode's pixels differ from the whole decode's");
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const MemorySource input{data, size, size % 3 == 0 ? LZW_READ_FAILURE : LZW_END_OF_FILE};
    const Outcome want = reference_outcome(input);
    check_bytes_taken(want);
    const std::uint64_t codes = size * 8 / MIN_CODE_BITS;
    check(want.trace.count <= codes * LZW_TABLE_SIZE, "the reference gave more than 4096 pixels per code");

    const std::uint64_t half = want.trace.count / 2;
    const Outcome whole = viewer_outcome(input, false, half, false, byte_by_byte);
    check_alike(whole, want, "the template decode differs from the reference");
    check_alike(viewer_outcome(input, true, 0, false, byte_by_byte), want,
                "the template decode with the fallback forced differs from the reference");
    check_third_way(input, want, whole, half);
    return 0;
}
