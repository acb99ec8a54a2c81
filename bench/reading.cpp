/*
 * Runs our GIF reading path for the benchmarks and holds its result to giflib's. load_corpus
 * prepares each file once: its bytes, an open handle, giflib's checksum and stb_image's pixel
 * count. A read then needs a handle at its first byte, which reread_ours gets by seeking and
 * FreshHandles by opening the file many times over. The pixels land in the frame passed in, but
 * the palette is the one the last read left, so a picture must be checked before the next read.
 */
#include "bench/reading.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

#include "display/display.h"
#include "tests/support/run_gif.h"

namespace bench {

namespace {

// The display and the end of a run for the benchmarks: nothing is shown,
// and a failure comes back as an exception.
void show_nothing() {}
// Nothing in read_ours catches this, so it passes out through read_gif to the caller;
// compare_with_giflib turns it into a message.
[[noreturn]] void throw_read_failed(int status)
{
    throw ReadFailed{status};
}

// The frame the reading path fills, handed to it once.
FrameBuffer the_frame;

peers::Bytes read_whole_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return peers::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

FrameBuffer& our_frame()
{
    return the_frame;
}

void read_ours(int handle, FrameBuffer& frame)
{
    use_frame_buffer(&frame);
    use_display(show_nothing);
    set_end_process_hook(throw_read_failed);
    set_input_handle(handle);
    // Bytes still buffered from the previous handle would otherwise be taken for the start of this
    // file.
    reset_input_buffer();
    read_gif();
}

void reread_ours(int handle)
{
    lseek(handle, 0, SEEK_SET);
    read_ours(handle);
}

FreshHandles::FreshHandles(int handle)
{
    // Opening the descriptor's own link gives a new open file, with a position of its own.
    const std::string link = "/proc/self/fd/" + std::to_string(handle);
    for (int i = 0; i < COUNT; ++i) {
        handles_[i] = open(link.c_str(), O_RDONLY | O_CLOEXEC);
        // If the open at i = 3 fails, handles 2, 1 and 0 are closed; slot 3 holds no descriptor.
        if (handles_[i] < 0) {
            // No destructor runs for a constructor that throws.
            while (i > 0) close(handles_[--i]);
            throw std::runtime_error("cannot open " + link + " again");
        }
    }
}

FreshHandles::~FreshHandles()
{
    for (int h : handles_) close(h);
}

// Positions and next_ go back together, since take() does not check its index: ask used_up()
// before each take.
void FreshHandles::rewind_all()
{
    for (int h : handles_) lseek(h, 0, SEEK_SET);
    next_ = 0;
}

namespace {

// Claims every byte as written, because a smaller count would put the stream into its error state.
ssize_t discard(void*, const char*, std::size_t size)
{
    return static_cast<ssize_t>(size);
}

}  // namespace

DescriptorBuffer::int_type DescriptorBuffer::overflow(int_type c)
{
    // An eof argument carries no character to write, and returning eof would report failure.
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return write(descriptor_, &byte, 1) == 1 ? c : traits_type::eof();
}

std::streamsize DescriptorBuffer::xsputn(const char* s, std::streamsize n)
{
    std::streamsize done = 0;
    while (done < n) {
        // write may accept only part: if it takes 4 of 10 bytes, the next call offers the
        // remaining 6. An error ends the loop, and the short count tells the stream.
        const ssize_t got = write(descriptor_, s + done, static_cast<std::size_t>(n - done));
        if (got <= 0) break;
        done += got;
    }
    return done;
}

void discard_standard_output()
{
    cookie_io_functions_t functions{};
    functions.write = discard;
    // The old stream is not closed, so its descriptor stays open for a DescriptorBuffer. If no
    // sink can be made, stdout stays as it was.
    if (std::FILE* sink = fopencookie(nullptr, "w", functions)) stdout = sink;
}

namespace {

// Folds `size` bytes into `sum`, eight at a time where it can (FNV-1a over words).
std::uint64_t fold(std::uint64_t sum, const std::uint8_t* bytes, std::size_t size)
{
    constexpr std::uint64_t PRIME = 0x100000001b3;
    std::size_t at = 0;
    // Eleven bytes make one word and three single steps. Words are taken in the machine's byte
    // order, so sums compare only between machines of the same order.
    for (; at + 8 <= size; at += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + at, 8);
        sum = (sum ^ word) * PRIME;
    }
    for (; at < size; ++at) sum = (sum ^ bytes[at]) * PRIME;
    return sum;
}

}  // namespace

std::uint64_t picture_checksum(const FrameBuffer& frame, const Palette& palette)
{
    std::uint64_t sum = 0xcbf29ce484222325;
    sum = fold(sum, frame.pixels.data(), frame.pixels.size());
    sum = fold(sum, palette.red.data(), palette.red.size());
    sum = fold(sum, palette.green.data(), palette.green.size());
    return fold(sum, palette.blue.data(), palette.blue.size());
}

bool our_picture_is_giflibs(const CorpusFile& file, const FrameBuffer& frame)
{
    return picture_checksum(frame, palette()) == file.giflib_checksum;
}

std::vector<CorpusFile> load_corpus(const std::string& directory)
{
    std::vector<CorpusFile> files;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        if (entry.path().extension() != ".gif") continue;
        CorpusFile file;
        file.name = entry.path().stem().string();
        // Without a '-', find returns npos and the whole name becomes the group.
        file.group = file.name.substr(0, file.name.find('-'));
        file.bytes = read_whole_file(entry.path());
        file.handle = memory_file(file.bytes);
        // A file giflib cannot read still joins the corpus; compare_with_giflib reports it later.
        const peers::GiflibPicture expected = peers::giflib_picture(file.bytes);
        file.pixels = expected.pixels;
        file.giflib_checksum = picture_checksum(expected.frame, expected.palette);
        file.stb_pixels = peers::stb_load(file.bytes).count;
        files.push_back(std::move(file));
    }
    // Directory iteration has no set order, so sorting keeps reports alike from run to run.
    std::sort(files.begin(), files.end(),
              [](const CorpusFile& a, const CorpusFile& b) { return a.name < b.name; });
    return files;
}

std::string compare_with_giflib(const CorpusFile& file)
{
    // Decodes again rather than using the stored checksum, which could not tell a wrong frame from
    // a wrong palette.
    const peers::GiflibPicture expected = peers::giflib_picture(file.bytes);
    if (!expected.ok) return "giflib cannot read it: " + expected.error;
    try {
        reread_ours(file.handle);
    } catch (const ReadFailed& failed) {
        return "our reading ended with status " + std::to_string(failed.status);
    }
    if (the_frame.pixels != expected.frame.pixels) return "the frames differ";
    const Palette& ours = palette();
    if (ours.red != expected.palette.red || ours.green != expected.palette.green ||
        ours.blue != expected.palette.blue)
        return "the palettes differ";
    return "";
}

bool check_corpus(const std::vector<CorpusFile>& files, std::ostream& out)
{
    bool all = true;
    for (const CorpusFile& file : files) {
        std::string difference = compare_with_giflib(file);
        if (difference.empty() && file.stb_pixels == 0) difference = "stb_image cannot read it";
        if (difference.empty()) continue;
        out << "MISMATCH " << file.name << ": " << difference << "\n";
        all = false;
    }
    if (all)
        out << "check: our frame and palette equal giflib's, and stb_image reads every file, for all "
            << files.size() << " files\n";
    return all;
}

}  // namespace bench
