// The console tests' pictures: the display tests' scattered picture of 256
// colours written as OUT/scattered.gif, and for it and every GIF given the
// picture file that the floor program reads (OUT/NAME.picture), made by
// giflib.
//
//   tgview_vm_pictures OUT [GIF...]
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/startup/palette_gif.h"
#include "tests/support/gif_writer.h"

int main(int argc, char** argv)
{
    if (argc < 2) return 2;
    const std::filesystem::path out = argv[1];
    std::filesystem::create_directories(out);
    const auto bytes =
        gif_writer::GifBuilder(320, 200).image(gif_writer::scattered_full_image()).trailer().bytes();
    const std::filesystem::path scattered = out / "scattered.gif";
    std::ofstream(scattered, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::vector<std::filesystem::path> gifs{scattered};
    for (int i = 2; i < argc; ++i) gifs.emplace_back(argv[i]);
    static PalettePicture picture;
    for (const auto& gif : gifs) {
        const std::string target = (out / gif.stem()).string() + ".picture";
        if (!picture_from_gif(gif.c_str(), picture) || !write_palette_picture(target.c_str(), picture)) {
            std::fprintf(stderr, "%s: cannot make its picture file\n", gif.c_str());
            return 1;
        }
    }
    return 0;
}
