// Decoding speed in a warm loop: this program's reading path against giflib
// and stb_image, each timing decoding one corpus file over and over (so the
// caches and the branch predictor have learned it), and the reading of
// files of many tiny images.
//
//   tgview_bench [CORPUS_DIRECTORY] [benchmark options]
//
// Before timing anything it checks every file against giflib. Google
// Benchmark's own report shows the scaling; the corpus's figures follow as
// the summary line and the tables.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "bench/allocations.h"
#include "bench/peers.h"
#include "bench/reading.h"
#include "bench/report.h"
#include "tests/support/gif_writer.h"
#include "tests/support/run_gif.h"

namespace {

// Seconds per iteration of every benchmark, by name: the fastest of its
// repetitions, since a machine's other work can only slow a run down.
std::map<std::string, double> seconds_per_run;

// The name a run's time is kept under: the benchmark's, without the
// "/manual_time" that a manually timed one carries.
std::string timing_name(const benchmark::BenchmarkReporter::Run& run)
{
    const std::string name = run.benchmark_name();
    const std::string manual = "/manual_time";
    const bool is_manual = name.size() > manual.size() && name.compare(name.size() - manual.size(),
                                                                       manual.size(), manual) == 0;
    return is_manual ? name.substr(0, name.size() - manual.size()) : name;
}

// Google Benchmark's console report, keeping each run's time for the tables.
// The corpus's runs are left to the tables, but for those that failed; the
// scaling's are shown at the end, in the order they were registered, only
// the median of repetitions.
class Reporter : public benchmark::ConsoleReporter {
public:
    explicit Reporter(OutputOptions options) : ConsoleReporter(options) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            const bool scaling = run.benchmark_name().rfind("scaling/", 0) == 0;
            const bool summary =
                run.run_type == Run::RT_Iteration ? run.repetitions <= 1 : run.aggregate_name == "median";
            if ((scaling && summary) || run.error_occurred) shown_.push_back(run);
            if (run.error_occurred) failed_ = true;
            if (run.error_occurred || run.iterations <= 0 || run.run_type != Run::RT_Iteration) continue;
            const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
            const auto [at, added] = seconds_per_run.emplace(timing_name(run), seconds);
            if (!added && seconds < at->second) at->second = seconds;
        }
    }

    void Finalize() override
    {
        std::stable_sort(shown_.begin(), shown_.end(),
                         [](const Run& a, const Run& b) { return a.family_index < b.family_index; });
        if (!shown_.empty()) ConsoleReporter::ReportRuns(shown_);
        ConsoleReporter::Finalize();
    }

    bool failed() const { return failed_; }

private:
    std::vector<Run> shown_;  // the scaling's runs and the failed ones, kept for the end
    bool failed_ = false;     // whether a run failed
};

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
    benchmark::RegisterBenchmark(("tgview/" + file.name).c_str(), [&file](benchmark::State& state) {
        time_ours(state, file.handle);
        if (!bench::our_picture_is_giflibs(file)) state.SkipWithError("the picture is not giflib's");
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
    // Only stbi_load_from_memory is timed; the free of its pixels is not.
    benchmark::RegisterBenchmark(("stb_image/" + file.name).c_str(), [&file](benchmark::State& state) {
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            const peers::StbPicture picture = peers::stb_load(file.bytes);
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            state.SetIterationTime(took.count());
            if (!picture.pixels) state.SkipWithError("stb_image failed");
        }
        set_rate(state, file.stb_pixels);
    })->UseManualTime();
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

// The fastest time of each corpus file's three timings, for the files that have all three.
void print_tables(const std::vector<bench::CorpusFile>& files, std::ostream& out)
{
    std::vector<bench::CorpusFile> timed;
    std::vector<bench::DecodeSeconds> seconds;
    for (const bench::CorpusFile& file : files) {
        bench::DecodeSeconds one{};
        bool all = true;
        for (std::size_t d = 0; d < bench::DECODER_COUNT; ++d) {
            const auto at = seconds_per_run.find(std::string(bench::DECODER_NAMES[d]) + "/" + file.name);
            if (at == seconds_per_run.end()) all = false;
            else one[d] = at->second;
        }
        if (!all) continue;
        timed.push_back(file);
        seconds.push_back(one);
    }
    out << "\nwarm loop: each figure the fastest repetition's time per decode, "
        << "one file decoded over and over\n\n";
    bench::print_speed_report(out, timed, seconds, {"warm loop: ", ""});
}

}  // namespace

int main(int argc, char** argv)
{
    // The report goes to the real standard output; the reading path's notices nowhere.
    bench::discard_standard_output();
    bench::DescriptorBuffer report_buffer(STDOUT_FILENO);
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
    if (!bench::check_corpus(files, report)) return 1;

    for (const bench::CorpusFile& file : files) register_file(file);
    for (int count : {1, 10, 100, 1000, 10000}) register_scaling(count);

    benchmark::Initialize(&argc, argv);
    Reporter reporter(isatty(STDOUT_FILENO) ? Reporter::OO_ColorTabular : Reporter::OO_Tabular);
    reporter.SetOutputStream(&report);
    reporter.SetErrorStream(&report);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_tables(files, report);
    benchmark::Shutdown();
    return reporter.failed() ? 1 : 0;
}
