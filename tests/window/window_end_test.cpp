// Every way a shown window's run ends, under a window manager (openbox)
// and with none: a key, the manager's close, the window destroyed by
// another client, its connection killed (xkill), the server ended, and
// the signals that end a program, sent as the viewer starts, while the
// picture is shown and while the window closes. Each run ends with its
// status and prints nothing but the viewer's own messages.
//
// Run with --gtest_repeat=20 for repeated trials; each run records how long
// the viewer took to end after the action as the property "end_ms".
#include <gtest/gtest.h>

#include <cstring>

#include <X11/Xatom.h>

#include "tests/window/window_harness.h"

namespace {

using namespace window_harness;

std::string hex(Window window)
{
    std::ostringstream text;
    text << "0x" << std::hex << window;
    return text.str();
}

// A client message to a window, as a window manager or a pager sends it.
void send_message(Display* display, Window to, Window about, const char* type, long first, long mask)
{
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = about;
    message.xclient.message_type = XInternAtom(display, type, False);
    message.xclient.format = 32;
    message.xclient.data.l[0] = first;
    message.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, to, False, mask, &message);
    XSync(display, False);
}

// How a run should end.
enum class Ending { STATUS_ZERO, CONNECTION_LOST, SIGNALLED };

struct EndCase {
    const char* name;
    // When the action comes: as the viewer starts, once its window is
    // shown, or right after a key that closes it.
    enum { AT_START, WHILE_SHOWN, AFTER_KEY } when;
    Ending ending;
    int signal_number;  // the signal sent (to the viewer, or to the server)
    void (*act)(Xvfb& server, Child& viewer, Window window, bool managed);
};

void strike_key(Xvfb& server, Child&, Window, bool)
{
    run_tool(server, {"xdotool", "key", "Escape"});
}

// The manager's close: asked of the manager by _NET_CLOSE_WINDOW, which
// sends WM_DELETE_WINDOW on; with no manager, sent straight.
void close_as_manager(Xvfb& server, Child&, Window window, bool managed)
{
    Display* display = server.display();
    if (managed)
        send_message(display, DefaultRootWindow(display), window, "_NET_CLOSE_WINDOW", CurrentTime,
                     SubstructureRedirectMask | SubstructureNotifyMask);
    else
        send_message(display, window, window, "WM_PROTOCOLS",
                     static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False)), NoEventMask);
}

void destroy_window(Xvfb& server, Child&, Window window, bool)
{
    run_tool(server, {"xdotool", "windowclose", hex(window)});
}

void kill_client(Xvfb& server, Child&, Window window, bool)
{
    run_tool(server, {"xkill", "-id", hex(window)});
}

template <int SIGNAL>
void signal_viewer(Xvfb&, Child& viewer, Window, bool)
{
    kill(viewer.pid(), SIGNAL);
}

template <int SIGNAL>
void signal_server(Xvfb& server, Child&, Window, bool)
{
    server.abandon_connection();
    kill(server.process().pid(), SIGNAL);
}

void PrintTo(const EndCase& c, std::ostream* out)
{
    *out << c.name;
}

// Whether openbox manages the window, and the case.
using EndParam = std::tuple<bool, EndCase>;

class WindowEnd : public testing::TestWithParam<EndParam> {};

TEST_P(WindowEnd, EndsWithItsStatusAndOnlyTheViewersOutput)
{
    const auto& [managed, c] = GetParam();
    Xvfb server(1920, 1600);
    std::optional<Child> manager;
    if (managed) {
        manager.emplace(std::vector<std::string>{"openbox", "--sm-disable"}, server.environment());
        ASSERT_TRUE(wait_for_manager(server.display())) << manager->describe();
    }
    const std::string path = write_temp_file("picture.gif", small_screen_two_colours().file);
    const std::string before = output_before_display(path);
    Child viewer({TGVIEW_BINARY, path}, server.environment(true));
    Window window = 0;
    if (c.when != EndCase::AT_START) window = wait_for_window(server, viewer);
    if (c.when == EndCase::AFTER_KEY) strike_key(server, viewer, window, managed);
    const auto acted = Clock::now();
    c.act(server, viewer, window, managed);
    ASSERT_TRUE(viewer.wait(EXIT_WAIT)) << c.name << ": " << viewer.describe();
    RecordProperty("end_ms",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - acted).count()));
    switch (c.ending) {
    case Ending::STATUS_ZERO:
        EXPECT_TRUE(viewer.exited_with(0)) << viewer.describe();
        EXPECT_EQ(viewer.output(), before);
        break;
    case Ending::CONNECTION_LOST:
        EXPECT_TRUE(viewer.exited_with(1)) << viewer.describe();
        EXPECT_EQ(viewer.output(), before + LOST_MESSAGE);
        break;
    case Ending::SIGNALLED:
        // A signal as the viewer starts may come before it printed all,
        // and one after the key may come once it has ended.
        if (c.when == EndCase::AFTER_KEY && viewer.exited_with(0)) break;
        EXPECT_TRUE(viewer.killed_by(c.signal_number)) << viewer.describe();
        if (c.when == EndCase::AT_START)
            EXPECT_TRUE(before.starts_with(viewer.output())) << viewer.output();
        else
            EXPECT_EQ(viewer.output(), before);
        break;
    }
}

const EndCase END_CASES[] = {
    {"Key", EndCase::WHILE_SHOWN, Ending::STATUS_ZERO, 0, strike_key},
    {"ManagerClose", EndCase::WHILE_SHOWN, Ending::STATUS_ZERO, 0, close_as_manager},
    {"WindowDestroyed", EndCase::WHILE_SHOWN, Ending::STATUS_ZERO, 0, destroy_window},
    {"ClientKilled", EndCase::WHILE_SHOWN, Ending::CONNECTION_LOST, 0, kill_client},
    {"ServerTerminated", EndCase::WHILE_SHOWN, Ending::CONNECTION_LOST, SIGTERM, signal_server<SIGTERM>},
    {"ServerKilled", EndCase::WHILE_SHOWN, Ending::CONNECTION_LOST, SIGKILL, signal_server<SIGKILL>},
    {"InterruptAtStart", EndCase::AT_START, Ending::SIGNALLED, SIGINT, signal_viewer<SIGINT>},
    {"TerminateAtStart", EndCase::AT_START, Ending::SIGNALLED, SIGTERM, signal_viewer<SIGTERM>},
    {"HangUpAtStart", EndCase::AT_START, Ending::SIGNALLED, SIGHUP, signal_viewer<SIGHUP>},
    {"InterruptShown", EndCase::WHILE_SHOWN, Ending::SIGNALLED, SIGINT, signal_viewer<SIGINT>},
    {"TerminateShown", EndCase::WHILE_SHOWN, Ending::SIGNALLED, SIGTERM, signal_viewer<SIGTERM>},
    {"HangUpShown", EndCase::WHILE_SHOWN, Ending::SIGNALLED, SIGHUP, signal_viewer<SIGHUP>},
    {"InterruptClosing", EndCase::AFTER_KEY, Ending::SIGNALLED, SIGINT, signal_viewer<SIGINT>},
    {"TerminateClosing", EndCase::AFTER_KEY, Ending::SIGNALLED, SIGTERM, signal_viewer<SIGTERM>},
    {"HangUpClosing", EndCase::AFTER_KEY, Ending::SIGNALLED, SIGHUP, signal_viewer<SIGHUP>},
};

INSTANTIATE_TEST_SUITE_P(Ways, WindowEnd, testing::Combine(testing::Values(false, true), testing::ValuesIn(END_CASES)),
                         [](const testing::TestParamInfo<EndParam>& info) {
                             return std::string(std::get<0>(info.param) ? "Openbox" : "NoManager") +
                                    std::get<1>(info.param).name;
                         });

}  // namespace
