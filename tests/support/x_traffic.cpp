// An X connection's two streams read as they pass: message lengths, the
// opcodes that draw, and what the server sent before the first of them.
#include "tests/support/x_traffic.h"

namespace {

// Core requests that draw into their drawable at byte 4 (ClearArea, the
// points, lines, fills and arcs, PutImage, the texts), and those whose
// destination is at byte 8 (CopyArea, CopyPlane).
bool core_draws_at_4(int opcode)
{
    return opcode == 61 || (opcode >= 64 && opcode <= 72) || (opcode >= 74 && opcode <= 77);
}
bool core_draws_at_8(int opcode) { return opcode == 62 || opcode == 63; }
constexpr int CREATE_WINDOW = 1;
constexpr int QUERY_EXTENSION = 98;
// MIT-SHM's ShmPutImage, its drawable at byte 4.
constexpr int SHM_PUT_IMAGE = 3;
// RENDER's CreatePicture (the picture at 4, its drawable at 8), and where
// its drawing requests keep their destination.
constexpr int RENDER_CREATE_PICTURE = 4;
int render_destination_at(int minor)
{
    if (minor == 8) return 16;                                         // Composite
    if (minor == 26) return 8;                                         // FillRectangles
    if ((minor >= 10 && minor <= 13) || (minor >= 23 && minor <= 25)) return 12;  // shapes, glyphs
    return 0;
}
// The server's message types: an error, a reply, and the generic event,
// which like a reply says how long it is.
constexpr unsigned char ERROR = 0, REPLY = 1, GENERIC_EVENT = 35;

std::uint64_t padded(std::uint64_t size) { return (size + 3) / 4 * 4; }

}  // namespace

XTraffic::XTraffic()
{
    client_.length_of = request_length;
    client_.context = this;
    server_.length_of = server_message_length;
    server_.context = this;
}

std::uint32_t XTraffic::card32(const std::string& head, std::size_t at) const
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const auto byte = static_cast<std::uint32_t>(static_cast<unsigned char>(head[at + (little_endian_ ? 3 - i : i)]));
        value = value << 8 | byte;
    }
    return value;
}

std::uint16_t XTraffic::card16(const std::string& head, std::size_t at) const
{
    const auto first = static_cast<unsigned char>(head[at]), second = static_cast<unsigned char>(head[at + 1]);
    return static_cast<std::uint16_t>(little_endian_ ? second << 8 | first : first << 8 | second);
}

std::uint64_t XTraffic::request_length(const std::string& head, const void* context)
{
    auto* self = static_cast<XTraffic*>(const_cast<void*>(context));
    if (!self->client_set_up_) {
        // The byte order comes first, then the lengths of the credentials.
        if (head.size() == 1) self->little_endian_ = head[0] == 'l';
        if (head.size() < 12) return 0;
        return 12 + padded(self->card16(head, 6)) + padded(self->card16(head, 8));
    }
    if (head.size() < 4) return 0;
    if (const std::uint16_t length = self->card16(head, 2); length != 0) return 4ULL * length;
    // BIG-REQUESTS: the length follows in 32 bits.
    if (head.size() < 8) return 0;
    return 4ULL * self->card32(head, 4);
}

std::uint64_t XTraffic::server_message_length(const std::string& head, const void* context)
{
    const auto* self = static_cast<const XTraffic*>(context);
    if (head.size() < 8) return 0;
    if (!self->server_set_up_) return 8 + 4ULL * self->card16(head, 6);
    const auto type = static_cast<unsigned char>(head[0]);
    if (type == REPLY || (type & 0x7f) == GENERIC_EVENT) return 32 + 4ULL * self->card32(head, 4);
    return 32;
}

void XTraffic::from_client(const unsigned char* data, std::size_t size)
{
    counts_.to_server += size;
    client_.feed(data, size, [this](const std::string& head) { take_request(head); });
}

void XTraffic::from_server(const unsigned char* data, std::size_t size)
{
    counts_.to_client += size;
    server_.feed(data, size, [this](const std::string& head) { take_server_message(head); });
}

void XTraffic::take_request(const std::string& head)
{
    if (!client_set_up_) {
        client_set_up_ = true;
        return;
    }
    ++sequence_;
    const auto opcode = static_cast<unsigned char>(head[0]);
    if (opcode == CREATE_WINDOW && head.size() >= 8) windows_.insert(card32(head, 4));
    if (opcode == QUERY_EXTENSION && head.size() >= 8)
        asked_[sequence_] = head.substr(8, card16(head, 4));
    const auto render = opcodes_.find("RENDER");
    if (render != opcodes_.end() && opcode == render->second && head[1] == RENDER_CREATE_PICTURE &&
        head.size() >= 12 && windows_.contains(card32(head, 8)))
        window_pictures_.insert(card32(head, 4));
    if (!counts_.drew && draws_on_window(head)) counts_.drew = true;
}

bool XTraffic::draws_on_window(const std::string& head) const
{
    const auto opcode = static_cast<unsigned char>(head[0]);
    const auto minor = static_cast<unsigned char>(head[1]);
    auto names = [&](std::size_t at, const std::set<std::uint32_t>& targets) {
        return head.size() >= at + 4 && targets.contains(card32(head, at));
    };
    if (opcode < 128) {
        if (core_draws_at_4(opcode)) return names(4, windows_);
        return core_draws_at_8(opcode) && names(8, windows_);
    }
    const auto shm = opcodes_.find("MIT-SHM");
    if (shm != opcodes_.end() && opcode == shm->second) return minor == SHM_PUT_IMAGE && names(4, windows_);
    const auto render = opcodes_.find("RENDER");
    if (render != opcodes_.end() && opcode == render->second) {
        const int at = render_destination_at(minor);
        return at != 0 && names(static_cast<std::size_t>(at), window_pictures_);
    }
    return false;
}

void XTraffic::take_server_message(const std::string& head)
{
    if (!server_set_up_) {
        server_set_up_ = true;
        counts_.set_up = true;
        return;
    }
    const auto type = static_cast<unsigned char>(head[0]);
    if (type == REPLY && head.size() >= 10) {
        const auto asked = asked_.find(card16(head, 2));
        if (asked != asked_.end()) {
            if (head[8] != 0) opcodes_[asked->second] = static_cast<unsigned char>(head[9]);
            asked_.erase(asked);
        }
    }
    if (counts_.drew) return;
    if (type == ERROR)
        ++counts_.errors;
    else if (type == REPLY) {
        ++counts_.replies;
        if (card16(head, 2) == sequence_) ++counts_.round_trips;
    }
    else
        ++counts_.events;
}
