// The buffered byte source against real files.
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "gif/reader.h"
#include "tests/support/run_gif.h"

namespace {

// Every byte next_input_byte gives for a file, then the first status.
std::vector<int> read_all(int handle, int& final_status)
{
    set_input_handle(handle);
    // The source is state shared by all tests, so bytes buffered from an earlier handle must be
    // dropped before this one is read.
    reset_input_buffer();
    std::vector<int> bytes;
    // Kept as an int because statuses are negative: a 0xFF byte arrives as 255 and does not end
    // the loop.
    int b;
    while ((b = next_input_byte()) >= 0) bytes.push_back(b);
    final_status = b;
    return bytes;
}

TEST(ByteSource, DeliversEveryByteUnchangedAcrossBlocks)
{
    // Empty, a single byte, exactly one buffer, one byte over, and several refills with a partial
    // last one.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{INPUT_BUFFER_SIZE},
                                   std::size_t{INPUT_BUFFER_SIZE + 1}, std::size_t{3 * INPUT_BUFFER_SIZE + 17}}) {
        gif_writer::Bytes file;
        // i * 7 alone repeats every 256 bytes; adding i / 256 shifts each run, so byte 0 is 0 but
        // byte 256 is 1. A block delivered twice or out of order then shows up.
        for (std::size_t i = 0; i < size; ++i) file.push_back(static_cast<std::uint8_t>(i * 7 + i / 256));
        // Line ends and the DOS end-of-file byte are ordinary bytes.
        if (size > 3) file[0] = 0x0D, file[1] = 0x0A, file[2] = 0x1A;
        const std::string path = write_temp_file("bytes.bin", file);
        const int handle = open(path.c_str(), O_RDONLY);
        ASSERT_GE(handle, 0);
        int status = 0;
        const std::vector<int> have = read_all(handle, status);
        EXPECT_EQ(status, INPUT_END_OF_FILE) << size;
        EXPECT_EQ(next_input_byte(), INPUT_END_OF_FILE) << "again at the end, " << size;
        // Stops the test on a wrong length, as the loop below indexes both sequences up to size.
        ASSERT_EQ(have.size(), size);
        for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(have[i], file[i]) << "byte " << i << " of " << size;
        close(handle);
    }
}

TEST(ByteSource, MemoryServesItsBytesThenTheFileAgain)
{
    gif_writer::Bytes bytes;
    // More than two buffers long, so memory input is checked beyond the size of one file block.
    for (int i = 0; i < 2 * INPUT_BUFFER_SIZE + 5; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 13));
    set_input_memory(bytes.data(), bytes.size());
    std::vector<std::uint8_t> have(bytes.size());
    // The bulk read and the single-byte reads share one position: this takes bytes 0 to 2 and the
    // loop goes on from byte 3.
    ASSERT_TRUE(read_input_bytes(have.data(), 3));
    for (std::size_t i = 3; i < bytes.size(); ++i) have[i] = static_cast<std::uint8_t>(next_input_byte());
    EXPECT_EQ(have, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    EXPECT_EQ(next_input_byte(), INPUT_END_OF_FILE);
    EXPECT_EQ(next_input_byte(), INPUT_END_OF_FILE);

    // An empty memory source reports the end at once, with no byte delivered.
    set_input_memory(nullptr, 0);
    EXPECT_EQ(next_input_byte(), INPUT_END_OF_FILE);

    const int handle = memory_file({7, 8});
    // Setting a handle also ends the use of memory; otherwise the next byte would still be the end
    // status.
    set_input_handle(handle);
    reset_input_buffer();
    EXPECT_EQ(next_input_byte(), 7);
    close(handle);
}

TEST(ByteSource, ReadFailureIsReportedAndRetried)
{
    // Reading a directory fails every time; nothing is buffered.
    const int handle = open(".", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(handle, 0);
    set_input_handle(handle);
    reset_input_buffer();
    EXPECT_EQ(next_input_byte(), INPUT_READ_FAILURE);
    // A failure must not turn into an end of file on the second call, or a broken read would pass
    // for a short file.
    EXPECT_EQ(next_input_byte(), INPUT_READ_FAILURE);
    close(handle);
}

TEST(ByteSource, ResetDropsWhatWasBuffered)
{
    const int handle = memory_file({1, 2, 3, 4});
    set_input_handle(handle);
    reset_input_buffer();
    EXPECT_EQ(next_input_byte(), 1);
    lseek(handle, 0, SEEK_SET);
    // Both steps are needed: without the reset the buffered 2 would come next, and without the
    // seek reading would resume past the bytes already taken from the file.
    reset_input_buffer();
    EXPECT_EQ(next_input_byte(), 1);
    EXPECT_EQ(next_input_byte(), 2);
    close(handle);
}

}  // namespace
