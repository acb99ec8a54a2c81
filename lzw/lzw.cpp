#include "lzw/lzw.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Set by lzw_force_fallback: every decode takes the bounded walk.
bool force_fallback = false;

// Where a decode into a sink writes its strings before they go to the sink.
std::uint8_t sink_output[lzw_detail::SINK_BUFFER_SIZE + LZW_COPY_SLACK];

}  // namespace

void lzw_force_fallback(bool on)
{
    force_fallback = on;
}

bool lzw_detail::fallback_forced()
{
    return force_fallback;
}

void lzw_detail::check_failed(const char* condition, const char* file, int line)
{
    std::fprintf(stderr, "%s:%d: decoder invariant broken: %s\n", file, line, condition);
    std::abort();
}

std::uint8_t* lzw_detail::sink_buffer()
{
    return sink_output;
}

int lzw_decode(ByteSource source, PixelSink sink)
{
    return lzw_decode_with(source, sink);
}
