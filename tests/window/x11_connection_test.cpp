// The check for an X server before Xlib connects, in-process: the forms a
// display name takes, each led to the socket XCB would use, and what is
// found there within the deadline.
#include <gtest/gtest.h>

#include "tests/window/window_harness.h"
#include "tests/window/x11_listener.h"
#include "window/x11_connection.h"

namespace {

using namespace window_harness;

// Short, as nothing here answers late: a listener is silent or it is not.
constexpr std::chrono::milliseconds DEADLINE{200};

std::string with_number(const std::string& form, int number)
{
    std::string name = form;
    name.replace(name.find('N'), 1, std::to_string(number));
    return name;
}

TEST(X11Connection, EveryFormOfALocalNameReachesTheLocalSocket)
{
    const Listener listener(false, Manner::SILENT);
    for (const char* form : {":N", ":N.0", "unix:N", "unix:N.1", "unix/:N"})
        EXPECT_EQ(check_x_server(with_number(form, listener.number()).c_str(), DEADLINE), XServerCheck::NO_ANSWER)
            << form;
}

TEST(X11Connection, EveryFormOfAHostNameReachesItsTcpPort)
{
    const Listener listener(true, Manner::SILENT);
    for (const char* form : {"127.0.0.1:N", "127.0.0.1:N.0", "tcp/127.0.0.1:N", "inet/127.0.0.1:N", "localhost:N"})
        EXPECT_EQ(check_x_server(with_number(form, listener.number()).c_str(), DEADLINE), XServerCheck::NO_ANSWER)
            << form;
}

TEST(X11Connection, AServerAnswersUnderEachFormOfItsName)
{
    Xvfb server(320, 240);
    const std::string number = server.name().substr(1);
    for (const std::string& name : {":" + number, ":" + number + ".0", "unix:" + number})
        EXPECT_EQ(check_x_server(name.c_str(), DEADLINE), XServerCheck::ANSWERS) << name;
}

TEST(X11Connection, NothingThereIsAbsent)
{
    // Display 65000's socket, and a TCP port beyond the last.
    for (const char* name : {":65000", "127.0.0.1:65000"})
        EXPECT_EQ(check_x_server(name, DEADLINE), XServerCheck::ABSENT) << name;
}

TEST(X11Connection, NamesOfOtherFormsAreLeftToXlib)
{
    for (const char* name : {"", "nonsense", ":", ":x", ":0x", "host::0", "decnet/host:0", "/tmp/launch-a/org.x:0",
                             ":123456"})
        EXPECT_EQ(check_x_server(name, DEADLINE), XServerCheck::UNKNOWN_NAME) << '"' << name << '"';
}

}  // namespace
