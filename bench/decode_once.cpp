// One decoder over one file, for valgrind (instruction counts with
// callgrind, peak memory with massif):
//
//   tgview_decode_once ours|giflib|stb_image FILE [TIMES]
//   tgview_decode_once program FILE
//   tgview_decode_once count FILE
//
// "ours", "giflib" and "stb_image" decode the file TIMES times (default 1)
// inside decode_file, the routine to collect (callgrind's
// --toggle-collect='*decode_file*'; stb_image's pixels are freed outside
// it); "program" is the whole viewer run, driver included, with the
// display left out (without FILE: the run that stops at the missing name,
// before anything is allocated); "count" prints the file's number of
// images and of decoded pixels, as giflib reads it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "bench/peers.h"
#include "bench/reading.h"
#include "tests/support/run_gif.h"
#include "driver/driver.h"

namespace {

peers::Bytes read_whole_file(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return peers::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

[[gnu::noinline]] long decode_file(const std::string& decoder, const peers::Bytes& bytes, int handle,
                                   peers::StbPicture& stb_picture)
{
    if (decoder == "ours") {
        bench::reread_ours(handle);
        return 0;
    }
    if (decoder == "giflib") {
        static FrameBuffer frame;
        return peers::giflib_decode(bytes, frame) < 0 ? 1 : 0;
    }
    stb_picture = peers::stb_load(bytes);
    return stb_picture.pixels ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string decoder = argc > 1 ? argv[1] : "";
    if (decoder == "program") return run_viewer(argc - 1, argv + 1, [] {});
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s ours|giflib|stb_image|program|count FILE [TIMES]\n", argv[0]);
        return 2;
    }
    const peers::Bytes bytes = read_whole_file(argv[2]);
    if (decoder == "count") {
        const peers::GiflibPicture picture = peers::giflib_picture(bytes);
        std::printf("%d %ld\n", picture.images, picture.pixels);
        return picture.ok ? 0 : 1;
    }
    const int handle = memory_file(bytes);
    const int times = argc > 3 ? std::atoi(argv[3]) : 1;
    std::FILE* quiet = std::freopen("/dev/null", "w", stdout);
    long failures = 0;
    for (int i = 0; i < times; ++i) {
        peers::StbPicture stb_picture;
        failures += decode_file(decoder, bytes, handle, stb_picture);
    }
    if (quiet) std::fclose(quiet);
    return failures == 0 ? 0 : 1;
}
