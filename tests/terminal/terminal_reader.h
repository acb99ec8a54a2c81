// Feeding the reply reader in the table tests: the reads as they arrive,
// and the report compared field by field.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal/query.h"

// The keys among `reads`, fed one read at a time, with what is still held
// at the end given up.
inline std::string keys_read(ReplyReader& reader, const std::vector<std::string>& reads)
{
    std::string keys;
    for (const std::string& read : reads) keys += reader.take(read);
    return keys + reader.flush();
}

// The answers and sizes of two reports alike.
inline void expect_same_sizes(const TerminalReport& got, const TerminalReport& want)
{
    EXPECT_EQ(got.answered, want.answered);
    EXPECT_EQ(got.sixels, want.sixels);
    EXPECT_EQ(got.kitty, want.kitty);
    EXPECT_EQ(got.pixel_width, want.pixel_width);
    EXPECT_EQ(got.pixel_height, want.pixel_height);
    EXPECT_EQ(got.cell_width, want.cell_width);
    EXPECT_EQ(got.cell_height, want.cell_height);
}
