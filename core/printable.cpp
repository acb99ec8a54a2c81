// Text made safe to print or to show as a title.
#include <cstddef>
#include <string>
#include <string_view>

#include "core/core.h"

namespace {

// The length of the UTF-8 character that starts at `at`, or 0 when the
// bytes there are no UTF-8 character.
std::size_t utf8_length(std::string_view at)
{
    const auto lead = static_cast<unsigned char>(at[0]);
    // ASCII, the continuation bytes 0x80 to 0xBF and the bytes 0xC0, 0xC1 and 0xF5 up begin no
    // multi-byte character here and give 0.
    const std::size_t length = lead >= 0xF0 && lead <= 0xF4   ? 4
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xC2 && lead <= 0xDF ? 2
                                                              : 0;
    // A character cut short by the end of the text counts as none, which also keeps the loop below
    // within `at`.
    if (length == 0 || at.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i)
        if ((static_cast<unsigned char>(at[i]) & 0xC0) != 0x80) return 0;
    return length;
}

bool is_c1_in_utf8(std::string_view character)
{
    // No lower bound is needed: utf8_length has already required a second byte of 0x80 or more.
    return character.size() == 2 && static_cast<unsigned char>(character[0]) == 0xC2 &&
           static_cast<unsigned char>(character[1]) <= 0x9F;
}

// The bidirectional embeddings and overrides U+202A to U+202E (0xE2 0x80
// 0xAA to 0xAE) and isolates U+2066 to U+2069 (0xE2 0x81 0xA6 to 0xA9),
// which would make the rest of a name read in another direction.
bool is_bidirectional_control(std::string_view character)
{
    if (character.size() != 3 || static_cast<unsigned char>(character[0]) != 0xE2) return false;
    const auto second = static_cast<unsigned char>(character[1]);
    const auto third = static_cast<unsigned char>(character[2]);
    return (second == 0x80 && third >= 0xAA && third <= 0xAE) || (second == 0x81 && third >= 0xA6 && third <= 0xA9);
}

void append_escaped(std::string& out, unsigned char byte)
{
    constexpr char HEX[] = "0123456789abcdef";
    switch (byte) {
    case '\t': out += "\\t"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case 0x1B: out += "\\e"; break;
    default:
        out += "\\x";
        out += HEX[byte >> 4];
        out += HEX[byte & 0xF];
    }
}

}  // namespace

std::string printable_name(const char* name)
{
    return printable_text(name, false);
}

std::string printable_text(const char* name, bool utf8_only)
{
    std::string out;
    std::string_view rest(name);
    while (!rest.empty()) {
        const auto byte = static_cast<unsigned char>(rest[0]);
        const std::size_t length = byte < 0x80 ? 1 : utf8_length(rest);
        const std::string_view character = rest.substr(0, length == 0 ? 1 : length);
        const bool control = byte < 0x20 || byte == 0x7F || is_c1_in_utf8(character) ||
                             is_bidirectional_control(character) || (length == 0 && (byte <= 0x9F || utf8_only));
        if (control)
            for (const char c : character) append_escaped(out, static_cast<unsigned char>(c));
        else
            out += character;
        rest.remove_prefix(character.size());
    }
    return out;
}

