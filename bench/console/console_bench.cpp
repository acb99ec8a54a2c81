// The console's start-up in the test machine (bochs-drm at 1600x1200, two
// processors so that the probe does not take the program's): the viewer
// against the DRM dumb-buffer floor program and fbi on the same picture,
// taking turns run by run. Each figure is the median of the runs after a
// first run of each that is not counted; the times are TCG's, so only
// their ratios to the floor's mean anything.
//
//   tgview_console_bench IMAGE_DIR [RUNS]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/vm/vm.h"

namespace {

using namespace std::chrono_literals;

struct Program {
    const char* name;
    const char* likeness;  // the probe's ACROSS:DOWN TOLERANCE ALLOWED
    const char* command;
};

// fbi keeps the pixels square (8:5 at this size) and scales as it likes.
constexpr Program PROGRAMS[] = {
    {"tgview", "4:3 0 0", "tgview /pictures/mandelbrot.gif"},
    {"DRM dumb-buffer floor", "4:3 0 0", "tgview_floor_console /pictures/mandelbrot.picture"},
    {"fbi -a", "8:5 8 0.1", "fbi -a --noverbose -d /dev/fb0 /pictures/mandelbrot.gif"},
};

struct Figures {
    std::vector<double> ms, hwm_kb, libraries;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return 2;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;
    vm::Machine machine(argv[1], "bochs-display,xres=1600,yres=1200", {"-smp", "2"});
    std::map<std::string, Figures> figures;
    for (int run = 0; run <= runs; ++run)
        for (const Program& program : PROGRAMS) {
            machine.run("reset_console");
            const vm::Result result =
                machine.run(std::string("tgview_console_probe /pictures/mandelbrot.picture ") + program.likeness + " " +
                                program.command,
                            120s);
            double ms = 0, hwm = 0, libraries = 0;
            if (result.status != 0 ||
                std::sscanf(result.output.c_str(), " ms=%lf hwm_kb=%lf libraries=%lf", &ms, &hwm, &libraries) != 3) {
                std::fprintf(stderr, "%s: the picture was not seen: %s\n", program.name, result.output.c_str());
                return 1;
            }
            if (run == 0) continue;
            Figures& f = figures[program.name];
            f.ms.push_back(ms);
            f.hwm_kb.push_back(hwm);
            f.libraries.push_back(libraries);
        }
    const double floor = median(figures[PROGRAMS[1].name].ms);
    std::printf("| program | exec to picture, to the floor's | peak resident (VmHWM) | libraries mapped |\n");
    std::printf("| --- | --- | --- | --- |\n");
    for (const Program& program : PROGRAMS) {
        const Figures& f = figures[program.name];
        std::printf("| %s | %.2fx | %.0f KiB | %.0f |\n", program.name, median(f.ms) / floor, median(f.hwm_kb),
                    median(f.libraries));
    }
    std::printf("\n%d runs each, taking turns, after one not counted; bochs-drm at 1600x1200 under TCG.\n", runs);
    return 0;
}
