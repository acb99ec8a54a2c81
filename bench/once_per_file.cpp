// Decoding speed as a viewer meets it: each file decoded once. Every timed
// decode is a single decode of one corpus file, and between two decodes of
// the same file by the same decoder every other file is decoded by every
// decoder, so that neither the caches nor the branch predictor have learned
// the file. Each figure is the fastest of ROUNDS such decodes, all decoders
// in the same run.
//
//   tgview_bench_once [CORPUS_DIRECTORY] [--rounds=ROUNDS]   (default 201, at least 31)
//
// Before timing anything it checks every file against giflib. A round of
// the 40-file corpus takes about a twentieth of a second, so --rounds=31
// gives a quick look at a change.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include "bench/peers.h"
#include "bench/reading.h"
#include "bench/report.h"

namespace {

using Clock = std::chrono::steady_clock;

// Rounds of decodes by default, and the fewest that give a figure.
constexpr int DEFAULT_ROUNDS = 201;
constexpr int FEWEST_ROUNDS = 31;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The most the C library may hold without giving it back, and the least it
// allocates as a mapping of its own: more than any decode here takes.
constexpr int HEAP_HELD = 32 << 20;

// Every decoder allocates from the same heap, in memory already: no free
// trims the heap and no allocation is a mapping of its own, so that no
// free hands pages back to the kernel for the next decode, the decoder's
// own or another's, to fault in again inside its clock. Left to itself the
// C library gave back stb_image's pixels after each decode, and stb_image
// took some 67 page faults a decode where ours and giflib's took none.
void keep_the_heap()
{
    if (mallopt(M_TRIM_THRESHOLD, HEAP_HELD) == 0 || mallopt(M_MMAP_THRESHOLD, HEAP_HELD) == 0)
        throw std::runtime_error("the C library will not keep its heap");
}

// A frame allocated as the program allocates its own.
std::unique_ptr<FrameBuffer> new_frame()
{
    std::unique_ptr<FrameBuffer> frame(new (std::nothrow) FrameBuffer);
    if (!frame) throw std::runtime_error("no memory for a frame");
    return frame;
}

// One timed decode of `file`, each decoder's allocations and frees inside
// its clock: ours from its open file at the first byte into a frame
// allocated for it (the rewind comes before the clock starts; the clock
// stops for the check of its picture against giflib's and starts again for
// the frame's free), giflib's from memory with the images placed into a
// frame allocated for them, stb_image's stbi_load_from_memory and the
// free of its pixels.
double time_decode(bench::Decoder decoder, const bench::CorpusFile& file)
{
    if (decoder == bench::TGVIEW) {
        lseek(file.handle, 0, SEEK_SET);
        Clock::time_point start = Clock::now();
        std::unique_ptr<FrameBuffer> frame = new_frame();
        bench::read_ours(file.handle, *frame);
        double seconds = seconds_since(start);
        if (!bench::our_picture_is_giflibs(file, *frame))
            throw std::runtime_error("a timed read of " + file.name + " gave a picture other than giflib's");
        start = Clock::now();
        frame.reset();
        return seconds + seconds_since(start);
    }
    if (decoder == bench::GIFLIB) {
        const Clock::time_point start = Clock::now();
        const long placed = peers::giflib_decode(file.bytes, *new_frame());
        const double seconds = seconds_since(start);
        if (placed < 0) throw std::runtime_error("giflib cannot read " + file.name);
        return seconds;
    }
    const Clock::time_point start = Clock::now();
    const bool read = peers::stb_load(file.bytes).pixels != nullptr;
    const double seconds = seconds_since(start);
    if (!read) throw std::runtime_error("stb_image cannot read " + file.name);
    return seconds;
}

// The page faults each decoder has taken in its timed decodes: with the
// heap kept, none of them should take any after the first round.
using PageFaults = std::array<long, bench::DECODER_COUNT>;

long page_faults_so_far()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

// One round: every file by every decoder, once. The decoders take turns
// and each one's file is a third of the corpus away from the last one's, so
// that no two decodes in a row are of the same file.
void run_round(const std::vector<bench::CorpusFile>& files, std::vector<bench::DecodeSeconds>& fastest,
               PageFaults& faults)
{
    const std::size_t count = files.size();
    const std::size_t step = count >= 3 ? count / 3 : 1;
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t d = 0; d < bench::DECODER_COUNT; ++d) {
            const std::size_t f = (i + d * step) % count;
            const long faults_before = page_faults_so_far();
            const double seconds = time_decode(static_cast<bench::Decoder>(d), files[f]);
            faults[d] += page_faults_so_far() - faults_before;
            if (seconds < fastest[f][d]) fastest[f][d] = seconds;
        }
    }
}

// Two costs every read of ours pays whatever the file's size: setting
// the frame to 0 before the first image, and the read of the file's first
// block from its open file (here the smallest file of the corpus).
struct FixedCosts {
    double clear = std::numeric_limits<double>::infinity();
    double read = std::numeric_limits<double>::infinity();
};

const bench::CorpusFile& smallest_file(const std::vector<bench::CorpusFile>& files)
{
    return *std::min_element(files.begin(), files.end(), [](const bench::CorpusFile& a, const bench::CorpusFile& b) {
        return a.bytes.size() < b.bytes.size();
    });
}

void time_fixed_costs(const bench::CorpusFile& smallest, FixedCosts& fastest)
{
    Clock::time_point start = Clock::now();
    bench::our_frame().pixels.fill(0);
    fastest.clear = std::min(fastest.clear, seconds_since(start));
    std::uint8_t block[INPUT_BUFFER_SIZE];
    lseek(smallest.handle, 0, SEEK_SET);
    start = Clock::now();
    const ssize_t got = read(smallest.handle, block, sizeof block);
    fastest.read = std::min(fastest.read, seconds_since(start));
    if (got <= 0) throw std::runtime_error("cannot read " + smallest.name);
}

// The fastest decodes of every file by every decoder over `rounds` rounds,
// the fastest fixed costs, timed once at the start of each round, and the
// page faults of the timed decodes.
std::vector<bench::DecodeSeconds> time_rounds(const std::vector<bench::CorpusFile>& files, int rounds,
                                              FixedCosts& costs, PageFaults& faults)
{
    constexpr double NONE = std::numeric_limits<double>::infinity();
    std::vector<bench::DecodeSeconds> fastest(files.size(), bench::DecodeSeconds{NONE, NONE, NONE});
    std::vector<bench::DecodeSeconds> ignored = fastest;
    PageFaults first_faults{};
    run_round(files, ignored, first_faults);  // the first touch of every page and every decoder's start-up
    const bench::CorpusFile& smallest = smallest_file(files);
    for (int r = 0; r < rounds; ++r) {
        time_fixed_costs(smallest, costs);
        run_round(files, fastest, faults);
    }
    return fastest;
}

void print_page_faults(std::ostream& out, const PageFaults& faults, long decodes_each)
{
    out << "page faults a timed decode:";
    for (std::size_t d = 0; d < bench::DECODER_COUNT; ++d) {
        char figure[64];
        std::snprintf(figure, sizeof figure, "%s %s %.2f", d ? "," : "", bench::DECODER_NAMES[d],
                      static_cast<double>(faults[d]) / static_cast<double>(decodes_each));
        out << figure;
    }
    out << "\n";
}

void print_fixed_costs(std::ostream& out, const FixedCosts& costs, const bench::CorpusFile& smallest)
{
    char line[300];
    std::snprintf(line, sizeof line,
                  "\nfixed costs of every read of ours (each the fastest of one a round):\n"
                  "  setting the frame to 0: %.2f µs\n"
                  "  the first read() of the smallest file (%s, %zu bytes): %.2f µs\n",
                  costs.clear * 1e6, smallest.name.c_str(), smallest.bytes.size(), costs.read * 1e6);
    out << line;
}

struct Options {
    std::string directory = TGVIEW_CORPUS_DIR;  // of the corpus's GIF files
    int rounds = DEFAULT_ROUNDS;                // timed rounds of every file by every decoder
};

bool parse_options(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rounds=", 9) == 0)
            options.rounds = std::atoi(argv[i] + 9);
        else if (argv[i][0] != '-')
            options.directory = argv[i];
        else
            return false;
    }
    return options.rounds >= FEWEST_ROUNDS;
}

}  // namespace

int main(int argc, char** argv)
{
    // The report goes to the real standard output; the reading path's notices nowhere.
    bench::discard_standard_output();
    bench::DescriptorBuffer report_buffer(STDOUT_FILENO);
    std::ostream report(&report_buffer);

    Options options;
    if (!parse_options(argc, argv, options)) {
        report << "usage: " << argv[0] << " [CORPUS_DIRECTORY] [--rounds=ROUNDS (at least "
               << FEWEST_ROUNDS << ")]\n";
        return 2;
    }
    const std::vector<bench::CorpusFile> files = bench::load_corpus(options.directory);
    if (files.empty()) {
        report << "no GIF files in " << options.directory << "\n";
        return 1;
    }
    if (!bench::check_corpus(files, report)) return 1;
    try {
        keep_the_heap();
        FixedCosts costs;
        PageFaults faults{};
        const std::vector<bench::DecodeSeconds> fastest = time_rounds(files, options.rounds, costs, faults);
        report << "each figure: the fastest of " << options.rounds << " single decodes of the file, with every "
               << "other file decoded by every decoder between two of them\n\n";
        bench::print_speed_report(report, files, fastest, {"", ", each decoded once"});
        print_fixed_costs(report, costs, smallest_file(files));
        print_page_faults(report, faults, static_cast<long>(files.size()) * options.rounds);
    } catch (const bench::ReadFailed& failed) {
        report << "our reading ended with status " << failed.status << "\n";
        return 1;
    } catch (const std::exception& error) {
        report << error.what() << "\n";
        return 1;
    }
    return 0;
}
