// A DISPLAY that names a listener which is no X server: one that never
// answers, one that answers something else, one that hangs up, one that
// answers the opening as a real server did and then nothing more. The viewer
// gives up on it within its deadline, says so, and goes on as with no
// display (here, without a terminal, to its message and status 1). And an
// X server that refuses the viewer's connection, said the same way.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/window/window_harness.h"
#include "tests/window/x11_listener.h"

namespace {

using namespace window_harness;


struct DeadlineCase {
    const char* name;
    bool tcp;
    Manner manner;
};

// The set-up reply of a real server, recorded once for the listeners that
// replay it.
const std::string& real_setup_reply()
{
    static const std::string reply = [] {
        Xvfb server(1024, 768);
        return record_setup_reply(server.name());
    }();
    return reply;
}

void PrintTo(const DeadlineCase& c, std::ostream* out)
{
    *out << c.name;
}

class DisplayDeadline : public testing::TestWithParam<DeadlineCase> {};

TEST_P(DisplayDeadline, NoXServerThereGivesUpSaysSoAndFallsBack)
{
    const Manner manner = GetParam().manner;
    const Listener listener(GetParam().tcp, manner, manner == Manner::STALL_AFTER_SETUP ? real_setup_reply() : "");
    const std::string path = write_temp_file("picture.gif", small_screen_two_colours().file);
    Child bare({TGVIEW_BINARY, path}, environment_with(viewer_extras()));
    ASSERT_TRUE(bare.wait(10s)) << bare.describe();
    const std::string before = bare.output().substr(0, bare.output().size() - std::strlen(NO_DISPLAY_MESSAGE));

    std::vector<std::string> env = viewer_extras();
    env.push_back("DISPLAY=" + listener.display());
    Child viewer({TGVIEW_BINARY, path}, environment_with(env));
    ASSERT_TRUE(viewer.wait(EXIT_WAIT)) << "hung on " << listener.display() << ": " << viewer.describe();
    EXPECT_TRUE(viewer.exited_with(1)) << viewer.describe();
    EXPECT_EQ(viewer.output(), before + "Cannot show the picture's window: no X server answers on " +
                                   listener.display() + ".\n" + NO_DISPLAY_MESSAGE);
}

INSTANTIATE_TEST_SUITE_P(Listeners, DisplayDeadline,
                         testing::Values(DeadlineCase{"TcpSilent", true, Manner::SILENT},
                                         DeadlineCase{"TcpGarbage", true, Manner::GARBAGE},
                                         DeadlineCase{"TcpHangUp", true, Manner::HANG_UP},
                                         DeadlineCase{"LocalSilent", false, Manner::SILENT},
                                         DeadlineCase{"LocalGarbage", false, Manner::GARBAGE},
                                         DeadlineCase{"TcpStalledAfterSetup", true, Manner::STALL_AFTER_SETUP},
                                         DeadlineCase{"LocalStalledAfterSetup", false, Manner::STALL_AFTER_SETUP}),
                         [](const testing::TestParamInfo<DeadlineCase>& info) { return std::string(info.param.name); });

// An authority file with one MIT-MAGIC-COOKIE-1 for a local display, in
// Xauthority's layout: each field a 16-bit big-endian length (the family
// a 16-bit value) and its bytes.
std::string authority_file()
{
    std::string data;
    auto field = [&](const std::string& bytes) {
        data += static_cast<char>(bytes.size() >> 8);
        data += static_cast<char>(bytes.size() & 0xFF);
        data += bytes;
    };
    data += std::string("\x01\x00", 2);  // FamilyLocal
    field("localhost");
    field("0");
    field("MIT-MAGIC-COOKIE-1");
    field("0123456789abcdef");
    const std::string path = temporary_file("tgview-xauthority");
    std::ofstream(path, std::ios::binary) << data;
    return path;
}

// A server that lets in only clients with its cookie refuses the viewer,
// which has none: Xlib's words on it become part of the viewer's message,
// and nothing reaches standard error.
TEST(DisplayRefusal, AServerThatRefusesTheConnectionIsSaidInOneMessage)
{
    const std::string authority = authority_file();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    Child server({"Xvfb", "-displayfd", std::to_string(fds[1]), "-auth", authority, "-screen", "0", "640x480x24",
                  "-nolisten", "tcp"},
                 environment_with({}), fds[1]);
    close(fds[1]);
    std::string number;
    for (char c; number.find('\n') == std::string::npos;) {
        pollfd ready{fds[0], POLLIN, 0};
        if (poll(&ready, 1, 10000) <= 0 || read(fds[0], &c, 1) != 1) break;
        number += c;
    }
    close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start: " << server.describe();
    const std::string display = ":" + number.substr(0, number.find('\n'));

    const std::string path = write_temp_file("picture.gif", small_screen_two_colours().file);
    std::vector<std::string> env = viewer_extras();
    env.insert(env.end(), {"DISPLAY=" + display, "XAUTHORITY=" + temporary_file("tgview-no-cookies")});
    Child viewer({TGVIEW_BINARY, path}, environment_with(env));
    ASSERT_TRUE(viewer.wait(EXIT_WAIT)) << viewer.describe();
    EXPECT_TRUE(viewer.exited_with(1)) << viewer.describe();
    const std::string message = "Cannot show the picture's window: the X server on " + display +
                                " refused the connection: Authorization required";
    EXPECT_NE(viewer.output().find(message), std::string::npos) << viewer.output();
    EXPECT_TRUE(viewer.output().ends_with(".\n" + std::string(NO_DISPLAY_MESSAGE))) << viewer.output();
    EXPECT_EQ(viewer.output().find("\nAuthorization"), std::string::npos) << "Xlib's own words:\n" << viewer.output();
    unlink(authority.c_str());
}

}  // namespace
