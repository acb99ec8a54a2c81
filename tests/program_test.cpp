// The built program run as a process: what it prints and how it ends.
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/support/gif_writer.h"
#include "tests/support/run_gif.h"

namespace {

// Each test runs the viewer as a child process through run_viewer and compares its exit status and
// captured output. Pictures come from gif_writer and reach the program as temporary files. Every
// run here expects status 1, so the text printed is what tells one failure from another.
const std::string BANNER = "\nTarnwick GIF Viewer  Version 1.0\n";

// No window and no terminal: the display cannot open.
ProcessResult run_viewer(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv = {TGVIEW_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_program(argv, {"DISPLAY", "WAYLAND_DISPLAY"});
}

gif_writer::Bytes small_picture()
{
    gif_writer::Image image;
    image.width = 4;
    image.height = 4;
    // One index per pixel, 4 x 4 = 16; index 1 is the last one a two-colour map allows.
    image.pixels.assign(16, 1);
    return gif_writer::GifBuilder(4, 4).global_map(gif_writer::test_palette(2)).image(image).trailer().bytes();
}

TEST(Program, NoArgumentPrintsBannerAndPublisherLine)
{
    const ProcessResult run = run_viewer({});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.output, BANNER + "\n   Tarnwick:  pictures as they were painted.\n");
}

TEST(Program, MissingFileIsNamedWithItsExtension)
{
    const std::string dir = write_temp_file("unused", {});
    // Only the directory of the written file matters: /x/unused becomes /x/nothing, a name that
    // nothing here creates.
    const std::string base = dir.substr(0, dir.rfind('/')) + "/nothing";
    const ProcessResult run = run_viewer({base});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.output, BANNER + "Cannot open the file " + base + ".gif\n");
}

TEST(Program, OnlyTheFirstArgumentIsUsed)
{
    const std::string good = write_temp_file("good.gif", small_picture());
    // The later arguments are valid pictures, so falling back to them would print more than the
    // exact text expected.
    const ProcessResult run = run_viewer({"/nonexistent/first.gif", good, good});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.output, BANNER + "Cannot open the file /nonexistent/first.gif\n");
}

TEST(Program, OverlongNameIsRefused)
{
    // One character past the longest usable name, since PATH_MAX also counts the terminating null.
    const ProcessResult run = run_viewer({std::string(PATH_MAX, 'a')});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_NE(run.output.find("too long"), std::string::npos) << run.output;
}

TEST(Program, ReadFailureOfADirectory)
{
    const std::string file = write_temp_file("unused", {});
    const std::string dir = file.substr(0, file.rfind('/')) + "/folder.gif";
    // A directory opens read-only but fails on read, which gets past the cannot-open message to
    // the header one.
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    const ProcessResult run = run_viewer({dir});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.output, BANNER + "Cannot read the GIF header.\n");
}

TEST(Program, RefusedPictureEndsWithStatusOne)
{
    const std::string path = write_temp_file("big.gif", gif_writer::GifBuilder(640, 480).trailer().bytes());
    const ProcessResult run = run_viewer({path});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_NE(run.output.find("too large"), std::string::npos) << run.output;
}

TEST(Program, NoDisplayIsAFailure)
{
    const std::string path = write_temp_file("pic.gif", small_picture());
    // Drops the four characters of ".gif", so the picture opens only if the program puts them
    // back.
    const ProcessResult run = run_viewer({path.substr(0, path.size() - 4)});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_NE(run.output.find("Picture: 4 x 4 pixels, 2 colours\n"), std::string::npos) << run.output;
    EXPECT_TRUE(run.output.ends_with("No display is available to show the picture on.\n")) << run.output;
}

}  // namespace
