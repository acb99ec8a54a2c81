// The built program run as a process: what it prints and how it ends, to a
// pipe and to a terminal.
#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/gif_writer.h"
#include "tests/support/leftovers.h"
#include "tests/support/run_gif.h"

// Runs the built viewer as a child process and checks its exit status and the text it prints. The
// tests write GIF files or choose names, then take one of two routes: run_viewer captures the
// output through run_program, while run_on_terminal gives the program a pseudo-terminal and
// collects the raw bytes. Those bytes go through screen_after, which replays the cursor movements,
// so a test compares the lines a person would see. No display is offered on either route, so even
// a picture that decodes well ends with status 1.
extern char** environ;

namespace {

// The leading line feed counts in the exact comparisons, and gives the empty first line of `head`
// in the terminal test.
const std::string BANNER = "\nTarnwick GIF Viewer  Version 1.0\n";
// What follows the name in the cannot-open message.
const std::string NOT_OPENED = ": tgview takes the name of one GIF picture and has no options.\n";

// No window and no terminal: the display cannot open.
ProcessResult run_viewer(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv = {TGVIEW_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_program(argv, {"DISPLAY", "WAYLAND_DISPLAY"});
}

// Sixteen pixels of colour 1 on a 4 x 4 screen with a two-colour map: the source of the "4 x 4
// pixels, 2 colours" line expected below.
gif_writer::Bytes small_picture()
{
    gif_writer::Image image;
    image.width = 4;
    image.height = 4;
    image.pixels.assign(16, 1);
    return gif_writer::GifBuilder(4, 4).global_map(gif_writer::test_palette(2)).image(image).trailer().bytes();
}

TEST(Program, NoArgumentPrintsBannerAndPublisherLine)
{
    const ProcessResult run = run_viewer({});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.output, BANNER + "\n   Tarnwick:  pictures as they were painted. Usage: tgview PICTURE[.gif]\n");
}

TEST(Program, MissingFileIsNamedWithItsExtension)
{
    // The file serves only to find a folder that exists: the path is cut at its last slash and a
    // name that was not created is added.
    const std::string dir = write_temp_file("unused", {});
    const std::string base = dir.substr(0, dir.rfind('/')) + "/nothing";
    const ProcessResult run = run_viewer({base});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.output, BANNER + "Cannot open the file " + base + ".gif" + NOT_OPENED);
}

TEST(Program, ControlCharactersOfTheNameArePrintedEscaped)
{
    // Printed raw, this name would clear the screen and set the terminal's title.
    const ProcessResult run = run_viewer({"nofile\x1b[2J\x1b]0;X\x07"});
    EXPECT_EQ(run.exit_status, 1);
    // ESC must come out as \e and BEL as \x07, while the printable characters between them stay as
    // they are.
    EXPECT_EQ(run.output, BANNER + "Cannot open the file nofile\\e[2J\\e]0;X\\x07.gif" + NOT_OPENED);
}

TEST(Program, OnlyTheFirstArgumentIsUsed)
{
    const std::string good = write_temp_file("good.gif", small_picture());
    // The later arguments name a good picture, so a program that fell back to them would print
    // something other than this message.
    const ProcessResult run = run_viewer({"/nonexistent/first.gif", good, good});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.output, BANNER + "Cannot open the file /nonexistent/first.gif" + NOT_OPENED);
}

TEST(Program, OverlongNameIsRefused)
{
    // PATH_MAX counts the terminating null, so a name of PATH_MAX characters is already one too
    // long before an extension is added.
    const ProcessResult run = run_viewer({std::string(PATH_MAX, 'a')});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_NE(run.output.find("too long"), std::string::npos) << run.output;
}

TEST(Program, ReadFailureOfADirectory)
{
    const std::string file = write_temp_file("unused", {});
    const std::string dir = file.substr(0, file.rfind('/')) + "/folder.gif";
    // A directory can be opened for reading but not read, so the run gets past opening and fails
    // at the header.
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    const ProcessResult run = run_viewer({dir});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.output, BANNER + "Cannot read the GIF header.\n");
}

TEST(Program, RefusedPictureEndsWithStatusOne)
{
    // There is no image in the file, so the refusal must come from the screen size in the header.
    const std::string path = write_temp_file("big.gif", gif_writer::GifBuilder(640, 480).trailer().bytes());
    const ProcessResult run = run_viewer({path});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_NE(run.output.find("too large"), std::string::npos) << run.output;
}

TEST(Program, NoDisplayIsAFailure)
{
    const std::string path = write_temp_file("pic.gif", small_picture());
    // Drops the four characters of ".gif", so the picture is found only if the program adds the
    // extension itself.
    const ProcessResult run = run_viewer({path.substr(0, path.size() - 4)});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_NE(run.output.find("Picture: 4 x 4 pixels, 2 colours\n"), std::string::npos) << run.output;
    EXPECT_TRUE(run.output.ends_with("No display is available to show the picture on.\n")) << run.output;
}

// ---------------------------------------------------------------------------
// To a terminal

struct TerminalRun {
    // Stays -1 when the terminal or the process cannot be made, or when a signal ends the program;
    // no real exit status equals it.
    int exit_status = -1;
    std::string output;  // as the terminal received it
};

// The environment with no desktop and TERM set to `term`.
std::vector<std::string> terminal_environment(const std::string& term)
{
    leftovers::watch();
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        // Whole names are compared, so a variable such as TERMINFO is kept. The old TERM must go,
        // or the list would hold two.
        if (name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "SDL_VIDEODRIVER" && name != "TERM")
            entries.push_back(entry);
    }
    entries.push_back("TERM=" + term);
    return entries;
}

// The program with its standard output and error on a pseudo-terminal. It
// runs in a session of its own, where that terminal is not its controlling
// one, so no display opens on it.
TerminalRun run_on_terminal(const std::string& path, const std::string& term)
{
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The actions run in the child in the order they are added: the terminal must be copied to 1
    // and 2 before its original descriptor is closed.
    posix_spawn_file_actions_adddup2(&actions, slave, 1);
    posix_spawn_file_actions_adddup2(&actions, slave, 2);
    posix_spawn_file_actions_addclose(&actions, master);
    posix_spawn_file_actions_addclose(&actions, slave);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    std::vector<std::string> argv_strings = {TGVIEW_BINARY, path};
    std::vector<std::string> env_strings = terminal_environment(term);
    std::vector<char*> argv;
    // The pointers lead into argv_strings and env_strings, which must stay unchanged until
    // posix_spawn returns. Both arrays end with a null pointer.
    for (std::string& a : argv_strings) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> env;
    for (std::string& e : env_strings) env.push_back(e.data());
    env.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // Must come before the read loop: while this process holds the terminal's program side open,
    // the read would wait forever instead of ending with EIO.
    close(slave);
    TerminalRun run;
    if (spawned == 0) {
        char buffer[4096];
        for (;;) {  // until EIO: the program has closed its side
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n > 0) run.output.append(buffer, static_cast<std::size_t>(n));
            else if (n == 0 || errno != EINTR) break;
        }
        int status = 0;
        // Waiting comes after reading, since a program that filled the terminal's buffer would
        // block and never exit.
        waitpid(pid, &status, 0);
        if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
    }
    close(master);
    return run;
}

// The lines a terminal shows after `bytes`, trailing blanks dropped, for
// the controls the messages may use: CR, LF, cursor up (ESC [ A) and erase
// to the end of the line (ESC [ K). Any other control is a failure.
std::vector<std::string> screen_after(const std::string& bytes)
{
    // `row` is a valid index throughout: there is one line from the start, and the loop adds lines
    // but removes none.
    std::vector<std::string> lines(1);
    std::size_t row = 0;
    std::size_t column = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {  // a new line, as the terminal's line discipline makes it of LF
            // Returning to column 0 here lets piped output, which has a bare LF, be read like
            // terminal output, which has CR LF.
            column = 0;
            // After a cursor up, LF moves back onto a line that exists and keeps its text; a line
            // is added only below the last one.
            if (++row == lines.size()) lines.emplace_back();
        } else if (bytes.compare(i, 3, "\x1b[A") == 0) {
            if (row > 0) --row;
            // Two here and one from the loop pass the three bytes. A sequence cut off by the end
            // of the output does not match and is reported as a bad control.
            i += 2;
        } else if (bytes.compare(i, 3, "\x1b[K") == 0) {
            // The minimum keeps the erase from lengthening a line: at column 2 "abcdef" becomes
            // "ab", but at column 5 "ab" stays "ab".
            lines[row].resize(std::min(lines[row].size(), column));
            i += 2;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            ADD_FAILURE() << "a control the messages should not use, at byte " << i;
        } else {
            // Text overwrites what is there, so "ab", CR, "X" shows "Xb". A cursor beyond the
            // line's end, possible after a cursor up, is reached with blanks. Lines are not
            // wrapped at a terminal width.
            if (lines[row].size() <= column) lines[row].resize(column + 1, ' ');
            lines[row][column++] = c;
        }
    }
    // For an empty or blank line the search gives npos, and npos + 1 is 0, so the whole line is
    // erased.
    for (std::string& line : lines) line.erase(line.find_last_not_of(' ') + 1);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

// A file of many blocks: an application extension, then fifteen frames of a
// control extension and an image each; `ending` follows.
gif_writer::Bytes many_blocks(const gif_writer::Bytes& ending)
{
    gif_writer::GifBuilder file(4, 4);
    file.global_map(gif_writer::test_palette(2)).extension(0xFF, {{'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E'}});
    gif_writer::Image image;
    image.width = 4;
    image.height = 4;
    image.pixels.assign(16, 1);
    for (int frame = 0; frame < 15; ++frame) file.extension(0xF9, {{0, 10, 0, 0}}).image(image);
    // No trailer is added here: `ending` must bring its own 0x3B, or leave it out to make a file
    // that ends early.
    return file.raw(ending).bytes();
}

TEST(Program, OnATerminalTheBlockNoticesShareOneLine)
{
    const std::vector<std::string> head = {"", "Tarnwick GIF Viewer  Version 1.0",
                                           "Note: a GIF version other than 87a; transparency and timing are not applied.",
                                           "Picture: 4 x 4 pixels, 2 colours"};
    struct Case {
        const char* name;
        gif_writer::Bytes ending;
        int status;
        std::vector<std::string> tail;  // the screen's lines after `head`
    };
    // 0x3B is the trailer, 0x21 starts an extension and 0x2C an image. In the fourth case a block
    // promises five bytes and holds one. In the last, a 4 x 4 image has root code size 1, which
    // the decoder refuses.
    const Case cases[] = {
        {"the last image's notice is blanked", {0x3B}, 1, {"", "No display is available to show the picture on."}},
        {"a comment after the last image", {0x21, 0xFE, 1, 'c', 0, 0x3B}, 1,
         {"Skipping an extension block.", "No display is available to show the picture on."}},
        {"the file ends early after an extension", {0x21, 0xFE, 0}, 1,
         {"Skipping an extension block.", "The file ends early; showing the picture as far as it was decoded.",
          "No display is available to show the picture on."}},
        {"the file ends inside an extension, without a message", {0x21, 0xFE, 5, 'a'}, 1,
         {"Skipping an extension block."}},
        {"a failure goes over the image's notice",
         {0x2C, 0, 0, 0, 0, 4, 0, 4, 0, 0, 1, 2, 0x44, 0x01, 0}, 1,
         {"The image data cannot be decoded (error 1)."}},
    };
    for (const Case& c : cases) {
        const std::string path = write_temp_file("many.gif", many_blocks(c.ending));
        const TerminalRun run = run_on_terminal(path, "xterm");
        EXPECT_EQ(run.exit_status, c.status) << c.name;
        std::vector<std::string> want = head;
        want.insert(want.end(), c.tail.begin(), c.tail.end());
        // PrintToString shows the control bytes escaped, so a failure report does not move the
        // reader's own cursor.
        EXPECT_EQ(screen_after(run.output), want) << c.name << "\n" << testing::PrintToString(run.output);
        EXPECT_TRUE(run.output.ends_with("\n")) << c.name << ": the shell's prompt starts a line of its own";
    }
}

// Where the cursor cannot be moved, and to a pipe, each notice is a line.
TEST(Program, ElsewhereEachBlockNoticeIsALine)
{
    const std::string path = write_temp_file("many.gif", many_blocks({0x3B}));
    const std::string dumb = TerminalRun(run_on_terminal(path, "dumb")).output;
    const std::string piped = run_viewer({path}).output;
    for (const std::string& output : {dumb, piped}) {
        EXPECT_EQ(output.find('\x1b'), std::string::npos) << output;
        const std::vector<std::string> lines = screen_after(output);
        // One application extension and fifteen control extensions make 16. Whole lines are
        // compared, so a notice sharing its line would not be counted.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "Skipping an extension block."), 16) << output;
        // Images are counted in the raw text instead, so the notice may have other text on its
        // line.
        std::size_t images = 0;
        for (std::size_t at = output.find("Decoding an image..."); at != std::string::npos;
             at = output.find("Decoding an image...", at + 1))
            ++images;
        EXPECT_EQ(images, 15u);
    }
}

}  // namespace
