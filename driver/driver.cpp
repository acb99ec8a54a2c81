// Command line and run sequence.
#include "driver/driver.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include "display/display.h"
#include "gif/gif.h"

namespace {

// The picture's frame, allocated once and kept until the process ends.
std::unique_ptr<FrameBuffer> frame;
// The file name as opened: the argument plus any default extension.
char name_buffer[NAME_BUFFER_SIZE];

int open_picture(const char* name)
{
    int handle;
    do {
        handle = open(name, O_RDONLY | O_CLOEXEC);
    } while (handle < 0 && errno == EINTR);
    return handle;
}

// The length of the UTF-8 character that starts at `at`, or 0 when the
// bytes there are no UTF-8 character.
std::size_t utf8_length(std::string_view at)
{
    const auto lead = static_cast<unsigned char>(at[0]);
    const std::size_t length = lead >= 0xF0 && lead <= 0xF4   ? 4
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xC2 && lead <= 0xDF ? 2
                                                              : 0;
    if (length == 0 || at.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i)
        if ((static_cast<unsigned char>(at[i]) & 0xC0) != 0x80) return 0;
    return length;
}

bool is_c1_in_utf8(std::string_view character)
{
    return character.size() == 2 && static_cast<unsigned char>(character[0]) == 0xC2 &&
           static_cast<unsigned char>(character[1]) <= 0x9F;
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
    std::string out;
    std::string_view rest(name);
    while (!rest.empty()) {
        const auto byte = static_cast<unsigned char>(rest[0]);
        const std::size_t length = byte < 0x80 ? 1 : utf8_length(rest);
        const std::string_view character = rest.substr(0, length == 0 ? 1 : length);
        const bool control = byte < 0x20 || byte == 0x7F || is_c1_in_utf8(character) ||
                             (length == 0 && byte <= 0x9F);
        if (control)
            for (const char c : character) append_escaped(out, static_cast<unsigned char>(c));
        else
            out += character;
        rest.remove_prefix(character.size());
    }
    return out;
}

void add_default_extension(char* name, const char* ext)
{
    char* at = name;
    if (*at == '.') ++at;
    if (*at == '.') ++at;
    for (; *at != '\0'; ++at)
        if (*at == '.') return;
    *at++ = '.';
    std::strcpy(at, ext);
}

int run_viewer(int argc, char** argv)
{
    print_message("\nTarnwick GIF Viewer  Version 1.0\n");
    if (argc < 2) {
        print_message("\n");
        print_message("   Tarnwick:  pictures as they were painted.\n");
        return 1;
    }
    frame.reset(new (std::nothrow) FrameBuffer);
    if (!frame) {
        print_message("There is not enough memory for the picture.\n");
        return 1;
    }
    if (std::strlen(argv[1]) >= PATH_MAX) {
        print_message("The file name is too long: at most %d characters are allowed.\n",
                      PATH_MAX - 1);
        return 1;
    }
    std::strcpy(name_buffer, argv[1]);
    add_default_extension(name_buffer, DEFAULT_EXTENSION);

    const int handle = open_picture(name_buffer);
    if (handle < 0) {
        print_message("Cannot open the file %s\n", printable_name(name_buffer).c_str());
        return 1;
    }
    use_frame_buffer(frame.get());
    set_input_handle(handle);
    set_picture_name(name_buffer);
    reset_input_buffer();
    read_gif();
    return close(handle) == 0 ? 0 : 255;
}
