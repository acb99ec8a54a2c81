// Requests written by hand, sent through XCB, their replies polled for.
#include "window/x11_requests.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <poll.h>
#include <sys/uio.h>

namespace {

// The core requests' major opcodes.
constexpr std::uint8_t GET_GEOMETRY = 14, INTERN_ATOM = 16, GET_PROPERTY = 20, QUERY_POINTER = 38,
                       TRANSLATE_COORDINATES = 40, GET_INPUT_FOCUS = 43, QUERY_EXTENSION = 98;
// A reply's fixed part, and where it gives the words that follow.
constexpr std::size_t REPLY_HEAD = 32, REPLY_LENGTH_AT = 4;

}  // namespace

Request::Request(std::uint8_t major, std::uint8_t data) : bytes_{major, data, 0, 0} {}

Request& Request::card8(std::uint8_t value)
{
    bytes_.push_back(value);
    return *this;
}

// Appends `size` bytes in the client's byte order. (Grown and then copied
// into, since g++ 12 at -O3 takes a vector's insert of a few bytes right
// after its first four for a write out of bounds.)
void Request::append(const void* bytes, std::size_t size)
{
    const std::size_t at = bytes_.size();
    bytes_.resize(at + size);
    if (size > 0) std::memcpy(bytes_.data() + at, bytes, size);
}

Request& Request::card16(std::uint16_t value)
{
    append(&value, sizeof value);
    return *this;
}

Request& Request::card32(std::uint32_t value)
{
    append(&value, sizeof value);
    return *this;
}

Request& Request::text(std::string_view value)
{
    append(value.data(), value.size());
    return *this;
}

const std::vector<std::uint8_t>& Request::finish()
{
    bytes_.resize((bytes_.size() + 3) / 4 * 4);
    const auto words = static_cast<std::uint16_t>(bytes_.size() / 4);
    std::memcpy(&bytes_[2], &words, sizeof words);
    return bytes_;
}

Request intern_atom(std::string_view name)
{
    Request request(INTERN_ATOM, 0);  // made where it does not exist yet
    request.card16(static_cast<std::uint16_t>(name.size())).card16(0).text(name);
    return request;
}

Request query_extension(std::string_view name)
{
    Request request(QUERY_EXTENSION);
    request.card16(static_cast<std::uint16_t>(name.size())).card16(0).text(name);
    return request;
}

Request get_property(std::uint32_t window, std::uint32_t property, std::uint32_t longs)
{
    Request request(GET_PROPERTY, 0);  // not deleted
    request.card32(window).card32(property).card32(0 /* any type */).card32(0).card32(longs);
    return request;
}

Request query_pointer(std::uint32_t window)
{
    Request request(QUERY_POINTER);
    request.card32(window);
    return request;
}

Request get_input_focus()
{
    return Request(GET_INPUT_FOCUS);
}

Request get_geometry(std::uint32_t drawable)
{
    Request request(GET_GEOMETRY);
    request.card32(drawable);
    return request;
}

Request translate_coordinates(std::uint32_t from, std::uint32_t to)
{
    Request request(TRANSLATE_COORDINATES);
    request.card32(from).card32(to).card16(0).card16(0);
    return request;
}

Request extension_request(std::uint8_t major, std::uint8_t minor)
{
    return Request(major, minor);
}

std::uint8_t Reply::card8(std::size_t at) const
{
    return at < bytes_.size() ? bytes_[at] : 0;
}

std::uint16_t Reply::card16(std::size_t at) const
{
    std::uint16_t value = 0;
    if (at + sizeof value <= bytes_.size()) std::memcpy(&value, &bytes_[at], sizeof value);
    return value;
}

std::uint32_t Reply::card32(std::size_t at) const
{
    std::uint32_t value = 0;
    if (at + sizeof value <= bytes_.size()) std::memcpy(&value, &bytes_[at], sizeof value);
    return value;
}

std::vector<std::uint32_t> property_cardinals(const Reply& reply)
{
    std::vector<std::uint32_t> values;
    if (!reply.present() || reply.card8(1) != 32) return values;
    const std::uint32_t count = reply.card32(16);
    for (std::uint32_t i = 0; i < count && REPLY_HEAD + 4 * (i + 1) <= reply.size(); ++i)
        values.push_back(reply.card32(REPLY_HEAD + 4 * i));
    return values;
}

unsigned X11Requests::send_bytes(const std::vector<std::uint8_t>& bytes, bool with_reply)
{
    // XCB takes the two iovecs before the request's for its own use.
    iovec parts[3] = {};
    parts[2].iov_base = const_cast<std::uint8_t*>(bytes.data());
    parts[2].iov_len = bytes.size();
    xcb_protocol_request_t kind{};
    kind.count = 1;
    kind.opcode = bytes[0];
    kind.isvoid = with_reply ? 0 : 1;
    // A refusal of a request with a reply comes as its reply; one of a
    // request without goes to Xlib's error handler, as its own requests' do.
    const int flags = with_reply ? XCB_REQUEST_CHECKED | XCB_REQUEST_RAW : XCB_REQUEST_RAW;
    return xcb_.xcb_send_request(connection_, flags, parts + 2, &kind);
}

unsigned X11Requests::send(Request& request)
{
    return send_bytes(request.finish(), true);
}

void X11Requests::send_void(Request& request)
{
    send_bytes(request.finish(), false);
}

std::optional<Reply> X11Requests::reply(unsigned sequence, Deadline deadline)
{
    if (sequence == 0) return std::nullopt;
    xcb_.xcb_flush(connection_);
    const int fd = xcb_.xcb_get_file_descriptor(connection_);
    for (;;) {
        void* answer = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (xcb_.xcb_poll_for_reply(connection_, sequence, &answer, &error) != 0) {
            std::free(error);
            if (answer == nullptr) {
                if (xcb_.xcb_connection_has_error(connection_) != 0) return std::nullopt;
                return Reply();
            }
            const auto* bytes = static_cast<const std::uint8_t*>(answer);
            std::uint32_t words = 0;
            std::memcpy(&words, bytes + REPLY_LENGTH_AT, sizeof words);
            Reply got(std::vector<std::uint8_t>(bytes, bytes + REPLY_HEAD + std::size_t{words} * 4));
            std::free(answer);
            return got;
        }
        if (xcb_.xcb_connection_has_error(connection_) != 0) return std::nullopt;
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return std::nullopt;
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(left)) < 0 && errno != EINTR) return std::nullopt;
    }
}

void X11Requests::discard(unsigned sequence)
{
    if (sequence != 0) xcb_.xcb_discard_reply(connection_, sequence);
}

std::uint32_t X11Requests::new_id()
{
    return xcb_.xcb_generate_id(connection_);
}
