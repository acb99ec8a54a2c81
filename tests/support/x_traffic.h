// What passes over one X connection, read from its two byte streams as
// they go by: the bytes each way, and the replies, events and errors the
// server sent before the client's first drawing request, a request that
// puts pixels into one of the client's windows (PutImage, CopyArea, the
// core fills and lines, MIT-SHM's ShmPutImage, RENDER's Composite,
// FillRectangles, glyphs, trapezoids and triangles onto a picture of a
// window), and of those replies the round trips, the ones the client
// waited for. Extensions' opcodes are learnt from the client's
// QueryExtension requests and their replies. Requests to pixmaps do not
// count as drawing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>

// One direction's stream cut into messages: the start of each (up to
// HEAD_BYTES of it) is kept for reading, the rest is skipped.
class MessageCutter {
public:
    static constexpr std::size_t HEAD_BYTES = 64;

    // Takes `size` bytes; calls `take(head)` with the start of each whole
    // message whose length is known, before its remaining bytes come.
    template <typename Take>
    void feed(const unsigned char* data, std::size_t size, Take&& take);

    // Set by the owner: how long the message that starts with `head` is, or
    // 0 where more of its head is needed to tell.
    std::uint64_t (*length_of)(const std::string& head, const void* context) = nullptr;
    const void* context = nullptr;

private:
    std::string head_;          // the current message's start, as far as kept
    std::uint64_t length_ = 0;  // its length once known, else 0
    std::uint64_t skip_ = 0;    // its bytes still to pass over, beyond the head
};

// The counts of one connection.
struct TrafficCounts {
    std::uint64_t to_server = 0;
    std::uint64_t to_client = 0;
    // Sent by the server before the first drawing request (all of them
    // where the client never drew).
    int replies = 0;
    // Of those replies, the ones the client waited for: no later request
    // of its had come when the server sent them (the others came while it
    // went on, pipelined). Through a proxy with no delay a client busy
    // between two writes looks the same as one waiting; a round trip of
    // some tens of milliseconds tells them apart.
    int round_trips = 0;
    int events = 0;
    int errors = 0;
    bool drew = false;
    // Whether the server answered the connection's set-up.
    bool set_up = false;
};

// Both directions of one connection.
class XTraffic {
public:
    XTraffic();
    void from_client(const unsigned char* data, std::size_t size);
    void from_server(const unsigned char* data, std::size_t size);
    const TrafficCounts& counts() const { return counts_; }

private:
    static std::uint64_t request_length(const std::string& head, const void* self);
    static std::uint64_t server_message_length(const std::string& head, const void* self);
    void take_request(const std::string& head);
    void take_server_message(const std::string& head);
    bool draws_on_window(const std::string& head) const;
    std::uint32_t card32(const std::string& head, std::size_t at) const;
    std::uint16_t card16(const std::string& head, std::size_t at) const;

    MessageCutter client_, server_;
    TrafficCounts counts_;
    bool little_endian_ = true;
    // Whether the client's connection set-up, and the server's answer to
    // it, have gone by.
    bool client_set_up_ = false, server_set_up_ = false;
    // The client's requests so far: the sequence number of the last.
    std::uint16_t sequence_ = 0;
    // Extensions asked for by sequence number, and the major opcodes of
    // those the server has.
    std::map<std::uint16_t, std::string> asked_;
    std::map<std::string, int> opcodes_;
    // The client's windows, and its RENDER pictures on them.
    std::set<std::uint32_t> windows_, window_pictures_;
};

template <typename Take>
void MessageCutter::feed(const unsigned char* data, std::size_t size, Take&& take)
{
    while (size > 0) {
        if (skip_ > 0) {
            const std::size_t passed = skip_ < size ? static_cast<std::size_t>(skip_) : size;
            skip_ -= passed;
            data += passed;
            size -= passed;
            continue;
        }
        // Take bytes into the head until the message's length is known and
        // its head whole (the message, or HEAD_BYTES of it).
        head_.push_back(static_cast<char>(*data++));
        --size;
        if (length_ == 0) length_ = length_of(head_, context);
        if (length_ == 0) continue;
        const std::uint64_t head_size = length_ < HEAD_BYTES ? length_ : HEAD_BYTES;
        if (head_.size() < head_size) continue;
        take(head_);
        skip_ = length_ - head_.size();
        head_.clear();
        length_ = 0;
    }
}
