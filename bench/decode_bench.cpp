// Decoding speed: this program's reading path against giflib and stb_image
// on every file of the corpus, and the reading of files of many tiny images.
//
//   tgview_bench [CORPUS_DIRECTORY] [benchmark options]
//
// Before timing anything it checks that our frame and palette equal giflib's
// for every file. The per-file and per-group tables and the summary line
// follow Google Benchmark's own report.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <ostream>
#include <random>
#include <streambuf>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "bench/allocations.h"
#include "bench/peers.h"
#include "bench/reading.h"
#include "tests/support/gif_writer.h"
#include "tests/support/run_gif.h"

namespace {

// An output stream over a file descriptor, for the report: the C stream
// standard output is left to the reading path's notices, which are discarded.
class DescriptorBuffer : public std::streambuf {
public:
    explicit DescriptorBuffer(int descriptor) : descriptor_(descriptor) {}

protected:
    int_type overflow(int_type c) override
    {
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        const char byte = traits_type::to_char_type(c);
        return write(descriptor_, &byte, 1) == 1 ? c : traits_type::eof();
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        std::streamsize done = 0;
        while (done < n) {
            const ssize_t got = write(descriptor_, s + done, static_cast<std::size_t>(n - done));
            if (got <= 0) break;
            done += got;
        }
        return done;
    }

private:
    int descriptor_;
};

// Seconds per iteration of every benchmark, by name: the fastest of its
// repetitions, since a machine's other work can only slow a run down.
std::map<std::string, double> seconds_per_run;

// Google Benchmark's console report, keeping each run's time for the tables.
// With repetitions, only their median is shown.
class Reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        std::vector<Run> shown;
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration ? run.repetitions <= 1 : run.aggregate_name == "median")
                shown.push_back(run);
            if (run.error_occurred || run.iterations <= 0 || run.run_type != Run::RT_Iteration) continue;
            const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
            const auto [at, added] = seconds_per_run.emplace(run.benchmark_name(), seconds);
            if (!added && seconds < at->second) at->second = seconds;
        }
        if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
    }
};

constexpr const char* GROUPS[] = {"photo", "gradient", "text", "noise", "interlaced", "small", "several"};

void set_rate(benchmark::State& state, long pixels)
{
    state.counters["MP/s"] = benchmark::Counter(static_cast<double>(pixels) / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

// Times our reading of the open file `handle`, each read starting at its
// first byte as the viewer's does; the rewinds are not timed.
void time_ours(benchmark::State& state, int handle)
{
    bench::FreshHandles handles(handle);
    for (auto _ : state) {
        if (handles.used_up()) {
            state.PauseTiming();
            handles.rewind_all();
            state.ResumeTiming();
        }
        bench::read_ours(handles.take());
        benchmark::DoNotOptimize(bench::our_frame().pixels.data());
        benchmark::ClobberMemory();
    }
}

void register_file(const bench::CorpusFile& file)
{
    benchmark::RegisterBenchmark(("ours/" + file.name).c_str(), [&file](benchmark::State& state) {
        time_ours(state, file.handle);
        set_rate(state, file.pixels);
    });
    benchmark::RegisterBenchmark(("giflib/" + file.name).c_str(), [&file](benchmark::State& state) {
        FrameBuffer frame;
        for (auto _ : state) {
            if (peers::giflib_decode(file.bytes, frame) < 0) state.SkipWithError("giflib failed");
            benchmark::DoNotOptimize(frame.pixels.data());
            benchmark::ClobberMemory();
        }
        set_rate(state, file.pixels);
    });
    benchmark::RegisterBenchmark(("stb_image/" + file.name).c_str(), [&file](benchmark::State& state) {
        for (auto _ : state)
            if (peers::stb_decode(file.bytes) < 0) state.SkipWithError("stb_image failed");
        set_rate(state, file.first_pixels);
    });
}

// A file of `count` tiny images (4x4, 16 colours) made with our writer,
// every tenth with a local colour map.
peers::Bytes tiny_images(int count)
{
    std::mt19937 random(7);
    gif_writer::GifBuilder builder(320, 200);
    builder.global_map(gif_writer::test_palette(16));
    const std::vector<gif_writer::Colour> local = gif_writer::test_palette(16, 2);
    for (int i = 0; i < count; ++i) {
        gif_writer::Image image;
        image.width = 4;
        image.height = 4;
        image.left = 4 * (i % 80);
        image.top = 4 * (i / 80 % 50);
        if (i % 10 == 9) image.local_map = local;
        image.root_size = 4;
        for (int p = 0; p < 16; ++p) image.pixels.push_back(static_cast<std::uint8_t>(random() % 16));
        builder.image(image);
    }
    return builder.trailer().bytes();
}

long peak_rss_kilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void register_scaling(int count)
{
    const int handle = memory_file(tiny_images(count));
    benchmark::RegisterBenchmark(("scaling/images:" + std::to_string(count)).c_str(),
                                 [handle, count](benchmark::State& state) {
        time_ours(state, handle);
        state.counters["s/image"] = benchmark::Counter(
            count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
        bench::start_counting_allocations();
        bench::reread_ours(handle);
        const bench::AllocationCount counted = bench::allocation_count();
        state.counters["allocs/image"] = static_cast<double>(counted.allocations) / count;
        state.counters["peak_heap_B"] = static_cast<double>(counted.peak);
        state.counters["max_rss_kB"] = static_cast<double>(peak_rss_kilobytes());
    })->Unit(benchmark::kMicrosecond);
}

bool corpus_matches_giflib(const std::vector<bench::CorpusFile>& files, std::ostream& out)
{
    bool all = true;
    for (const bench::CorpusFile& file : files) {
        const std::string difference = bench::compare_with_giflib(file);
        if (difference.empty()) continue;
        out << "MISMATCH " << file.name << ": " << difference << "\n";
        all = false;
    }
    if (all) out << "check: our frame and palette equal giflib's for all " << files.size() << " files\n";
    return all;
}

double rate(const std::string& decoder, const bench::CorpusFile& file, long pixels)
{
    return static_cast<double>(pixels) / 1e6 / seconds_per_run.at(decoder + "/" + file.name);
}

// Products and sums over a set of files, for the group rows and the summary.
struct Tally {
    int files = 0;
    double log_vs_giflib = 0;
    double log_vs_stb = 0;
    double ours_seconds = 0, giflib_seconds = 0, stb_seconds = 0;
    double pixels = 0, stb_pixels = 0;

    void add(const bench::CorpusFile& file)
    {
        ++files;
        const double ours = rate("ours", file, file.pixels);
        log_vs_giflib += std::log(ours / rate("giflib", file, file.pixels));
        log_vs_stb += std::log(ours / rate("stb_image", file, file.first_pixels));
        ours_seconds += seconds_per_run.at("ours/" + file.name);
        giflib_seconds += seconds_per_run.at("giflib/" + file.name);
        stb_seconds += seconds_per_run.at("stb_image/" + file.name);
        pixels += static_cast<double>(file.pixels);
        stb_pixels += static_cast<double>(file.first_pixels);
    }
    double vs_giflib() const { return std::exp(log_vs_giflib / files); }
    double vs_stb() const { return std::exp(log_vs_stb / files); }
};

void print_row(std::ostream& out, const std::string& name, const Tally& t)
{
    char line[160];
    std::snprintf(line, sizeof line, "%-34s %5d %9.1f %9.1f %9.1f %8.2fx %8.2fx\n", name.c_str(), t.files,
                  t.pixels / 1e6 / t.ours_seconds, t.pixels / 1e6 / t.giflib_seconds,
                  t.stb_pixels / 1e6 / t.stb_seconds, t.vs_giflib(), t.vs_stb());
    out << line;
}

void print_header(std::ostream& out, const char* first)
{
    char line[160];
    std::snprintf(line, sizeof line, "\n%-34s %5s %9s %9s %9s %9s %9s\n", first, "files", "ours", "giflib",
                  "stb_image", "vs giflib", "vs stb");
    out << line << "(decoded megapixels per second, from the fastest repetition; ratios are geometric means of per-file ratios)\n";
}

void print_tables(const std::vector<bench::CorpusFile>& files, std::ostream& out)
{
    print_header(out, "file");
    Tally all;
    std::map<std::string, Tally> groups;
    for (const bench::CorpusFile& file : files) {
        if (!seconds_per_run.count("ours/" + file.name) || !seconds_per_run.count("giflib/" + file.name) ||
            !seconds_per_run.count("stb_image/" + file.name))
            continue;
        Tally one;
        one.add(file);
        print_row(out, file.name, one);
        groups[file.group].add(file);
        all.add(file);
    }
    if (all.files == 0) return;
    print_header(out, "group");
    for (const char* group : GROUPS)
        if (groups.count(group)) print_row(out, group, groups[group]);
    print_row(out, "all", all);
    char summary[160];
    std::snprintf(summary, sizeof summary,
                  "\nspeed vs giflib: %.2fx, vs stb_image: %.2fx (geometric mean over %d files)\n",
                  all.vs_giflib(), all.vs_stb(), all.files);
    out << summary;
}

}  // namespace

int main(int argc, char** argv)
{
    // The report goes to the real standard output; the reading path's notices nowhere.
    bench::discard_standard_output();
    DescriptorBuffer report_buffer(STDOUT_FILENO);
    std::ostream report(&report_buffer);

    std::string directory = TGVIEW_CORPUS_DIR;
    if (argc > 1 && argv[1][0] != '-') {
        directory = argv[1];
        argv[1] = argv[0];
        --argc;
        ++argv;
    }
    const std::vector<bench::CorpusFile> files = bench::load_corpus(directory);
    if (files.empty()) {
        report << "no GIF files in " << directory << "\n";
        return 1;
    }
    if (!corpus_matches_giflib(files, report)) return 1;

    for (const bench::CorpusFile& file : files) register_file(file);
    for (int count : {1, 10, 100, 1000, 10000}) register_scaling(count);

    benchmark::Initialize(&argc, argv);
    Reporter reporter;
    reporter.SetOutputStream(&report);
    reporter.SetErrorStream(&report);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_tables(files, report);
    benchmark::Shutdown();
    return 0;
}
