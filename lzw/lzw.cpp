#include "lzw/lzw.h"

namespace {

// Set by lzw_force_fallback: every decode takes the bounded walk.
bool force_fallback = false;

}  // namespace

void lzw_force_fallback(bool on)
{
    force_fallback = on;
}

bool lzw_detail::fallback_forced()
{
    return force_fallback;
}

int lzw_decode(ByteSource source, PixelSink sink)
{
    return lzw_decode_with(source, sink);
}
