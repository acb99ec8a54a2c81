// Whether an X server answers where a display name points, found out
// within a deadline before Xlib is asked to connect: Xlib waits without
// end for a listener that never answers, or that answers with something
// other than X's connection reply.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

// What was found where the display name points.
enum class XServerCheck {
    // An X server answered the opening of a connection (whether or not it
    // would let this one in: Xlib finds that out itself).
    ANSWERS,
    // Nothing listens there: the connection was refused, or the name
    // points at no socket.
    ABSENT,
    // Something listens, but gave no X answer within the deadline: it
    // stayed silent, answered something else or hung up.
    NO_ANSWER,
    // A name this check does not read (Xlib is left to make sense of it).
    UNKNOWN_NAME,
};

// How long the whole check may take: the connection and the answer.
constexpr std::chrono::milliseconds X_SERVER_DEADLINE{1000};

// Connects to the X server `display_name` names (":0", "unix:0",
// "host:0.1", "[::1]:0", "tcp/host:0") as XCB would, sends the opening of
// a connection without credentials and reads the first bytes of the reply.
XServerCheck check_x_server(const char* display_name,
                            std::chrono::milliseconds deadline = X_SERVER_DEADLINE);

// A watch over a call that connects to the X server and waits for it (as
// Xlib's connecting does, without end): should the deadline pass first,
// every socket opened since the watch began is shut down, so that the call
// meets a lost connection and returns. Ended before the deadline, it does
// nothing.
class ConnectionWatch {
public:
    explicit ConnectionWatch(std::chrono::steady_clock::time_point deadline);
    ~ConnectionWatch() { end(); }
    ConnectionWatch(const ConnectionWatch&) = delete;
    ConnectionWatch& operator=(const ConnectionWatch&) = delete;

    // Stops the watch; whether the deadline had passed.
    bool end();

private:
    void watch(std::chrono::steady_clock::time_point deadline);

    // The descriptors open as the watch began, which it leaves alone.
    std::vector<int> open_before_;
    std::mutex mutex_;
    std::condition_variable ended_;
    bool stopping_ = false;
    std::atomic<bool> expired_{false};
    std::thread watcher_;
};
