// SDL's video for the window: started with only the drivers whose servers
// the environment names, with the window's own surface and no renderer,
// under a watch over its X connection (window_connection.h); shut down
// once the server has answered all that was sent.
#pragma once

#include <optional>

#include "window/connection.h"

class VideoSession {
public:
    VideoSession() = default;
    ~VideoSession() { stop(); }
    VideoSession(const VideoSession&) = delete;
    VideoSession& operator=(const VideoSession&) = delete;

    // Starts SDL's video; false where no driver that shows windows starts.
    bool start();
    // Shuts SDL's video down, if it is started.
    void stop();

    // The watch over the X connection, from before SDL's video starts
    // until after it is shut down.
    std::optional<ConnectionGuard> connection;

private:
    // Whether SDL's video is started, and so must be shut down.
    bool started_ = false;
};
