// What every part of the decoder and its callers share: the code limits,
// the statuses of a decode and the output's slack.
#pragma once

#include <cstddef>

constexpr int LZW_MAX_BITS = 12;
constexpr int LZW_TABLE_SIZE = 1 << LZW_MAX_BITS;

// Statuses of a decode (a sink's own nonzero status is passed through).
enum LzwStatus : int {
    LZW_OK = 0,
    LZW_END_OF_FILE = -1,
    LZW_NO_MEMORY = -2,
    LZW_BAD_ROOT_SIZE = -3,
    LZW_READ_FAILURE = -4,
};

// Places past its last pixel that lzw_decode_into may have written.
constexpr std::size_t LZW_COPY_SLACK = 16;
