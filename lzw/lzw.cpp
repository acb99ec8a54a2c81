#include "lzw/lzw.h"

int lzw_decode(ByteSource source, PixelSink sink)
{
    return lzw_decode_with(source, sink);
}
