// Requests on the window's X connection written by hand and sent through
// XCB under Xlib, so that several go out together and their replies are
// taken as they come: a batch costs one round trip, and no reply is waited
// for past a deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "window/x11_library.h"

using Deadline = std::chrono::steady_clock::time_point;

// A request's bytes in the client's byte order: the header (major opcode,
// a byte of its own, the length in words), then its fields.
class Request {
public:
    Request(std::uint8_t major, std::uint8_t data = 0);
    Request& card8(std::uint8_t value);
    Request& card16(std::uint16_t value);
    Request& card32(std::uint32_t value);
    Request& text(std::string_view value);
    // The bytes, padded to whole words with the length filled in.
    const std::vector<std::uint8_t>& finish();

private:
    void append(const void* bytes, std::size_t size);

    std::vector<std::uint8_t> bytes_;
};

// Core requests the window's start-up asks, and one of an extension's.
Request intern_atom(std::string_view name);
Request query_extension(std::string_view name);
Request get_property(std::uint32_t window, std::uint32_t property, std::uint32_t longs);
Request query_pointer(std::uint32_t window);
Request get_input_focus();
Request get_geometry(std::uint32_t drawable);
Request translate_coordinates(std::uint32_t from, std::uint32_t to);
Request extension_request(std::uint8_t major, std::uint8_t minor);

// A reply as the server sent it, in the client's byte order: its first 32
// bytes and what follows them.
class Reply {
public:
    Reply() = default;
    explicit Reply(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    // Whether a reply came (a refused request gets none).
    bool present() const { return !bytes_.empty(); }
    std::size_t size() const { return bytes_.size(); }
    std::uint8_t card8(std::size_t at) const;
    std::uint16_t card16(std::size_t at) const;
    std::uint32_t card32(std::size_t at) const;
    std::int16_t int16(std::size_t at) const { return static_cast<std::int16_t>(card16(at)); }

private:
    std::vector<std::uint8_t> bytes_;
};

// A property's 32-bit values, from its GetProperty reply.
std::vector<std::uint32_t> property_cardinals(const Reply& reply);

// Requests sent on one connection and their replies awaited.
class X11Requests {
public:
    X11Requests(const XcbFunctions& xcb, xcb_connection_t* connection) : xcb_(xcb), connection_(connection) {}

    // Queues a request that has a reply; its sequence number (0 where the
    // connection has failed).
    unsigned send(Request& request);
    // Queues a request without a reply; the server's refusal of it goes to
    // Xlib's error handler.
    void send_void(Request& request);
    // The reply to `sequence`, once it came (empty where the server refused
    // the request); nothing where `deadline` passed first or the connection
    // failed. Whatever was queued goes out first.
    std::optional<Reply> reply(unsigned sequence, Deadline deadline);
    // Lets the replies to `sequence` go unread.
    void discard(unsigned sequence);
    // An id for a resource a request makes, from the connection's range
    // (which Xlib's own resources are named from too).
    std::uint32_t new_id();

private:
    unsigned send_bytes(const std::vector<std::uint8_t>& bytes, bool with_reply);

    const XcbFunctions& xcb_;
    xcb_connection_t* connection_;
};
