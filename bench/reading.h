// Our reading path as the benchmarks run it: from the open file to the
// finished frame and palette, with the display left out and a failing run
// ending in an exception instead of the process's end.
#pragma once

#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "bench/peers.h"
#include "gif/gif.h"

namespace bench {

// What end_process throws here.
struct ReadFailed {
    int status;
};

// The frame every read of ours fills.
FrameBuffer& our_frame();

// Reads the open file `handle`, which must be at its first byte, with
// read_gif into `frame`.
void read_ours(int handle, FrameBuffer& frame = our_frame());

// Moves the open file `handle` back to its first byte and reads it.
void reread_ours(int handle);

// Open files of one file's bytes, each with its own position, so that a
// timed loop can take one at its first byte for every read and rewind them
// all together, outside the timing, when they have all been read.
class FreshHandles {
public:
    static constexpr int COUNT = 64;
    explicit FreshHandles(int handle);
    ~FreshHandles();
    FreshHandles(const FreshHandles&) = delete;
    FreshHandles& operator=(const FreshHandles&) = delete;

    bool used_up() const { return next_ == COUNT; }
    int take() { return handles_[next_++]; }
    void rewind_all();

private:
    int handles_[COUNT];
    int next_ = 0;
};

// Standard output replaced by a stream that discards what it is given in
// memory: the reading path still formats and flushes its notices, but no
// write to the kernel is timed with them.
void discard_standard_output();

// An output stream buffer over a file descriptor, for a report on the real
// standard output while the C stream is left to the discarded notices.
class DescriptorBuffer : public std::streambuf {
public:
    explicit DescriptorBuffer(int descriptor) : descriptor_(descriptor) {}

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;

private:
    int descriptor_;
};

// One file of the corpus, held in memory and as an open file.
struct CorpusFile {
    std::string name;   // without ".gif"
    std::string group;  // the name up to its first '-'
    peers::Bytes bytes;
    int handle = -1;
    long pixels = 0;      // decoded pixels, all images
    long stb_pixels = 0;  // pixels stb_image returns (its first image on the whole screen)
    std::uint64_t giflib_checksum = 0;  // of giflib's frame and palette for the file
};
std::vector<CorpusFile> load_corpus(const std::string& directory);

// A checksum of a frame and a palette, so that each timed read of ours can
// be held to giflib's picture without a second picture in the caches.
std::uint64_t picture_checksum(const FrameBuffer& frame, const Palette& palette);

// Whether `frame` and our palette, as the last read left them, are giflib's for `file`.
bool our_picture_is_giflibs(const CorpusFile& file, const FrameBuffer& frame = our_frame());

// Empty when our frame and palette for the file equal giflib's, else what differs.
std::string compare_with_giflib(const CorpusFile& file);

// Checks every file against giflib, and that stb_image reads it; prints
// each one that fails, or one line when all pass. True when all pass.
bool check_corpus(const std::vector<CorpusFile>& files, std::ostream& out);

}  // namespace bench
