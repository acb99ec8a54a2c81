// Command line and run sequence.
#include "driver/driver.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include "console/console.h"
#include "display/display.h"
#include "gif/gif.h"
#include "terminal/terminal.h"
#include "window/window.h"

namespace {

// The picture's frame, allocated once and kept until the process ends.
std::unique_ptr<FrameBuffer> frame;
// The file name as opened: the argument plus any default extension.
char name_buffer[NAME_BUFFER_SIZE];

int open_picture(const char* name)
{
    int handle;
    // A signal can interrupt open before it finishes; only that failure is retried, and any other
    // returns the negative handle with errno set.
    do {
        handle = open(name, O_RDONLY | O_CLOEXEC);
    } while (handle < 0 && errno == EINTR);
    return handle;
}

}  // namespace

void show_picture()
{
    // The title uses name_buffer, so run_viewer must have filled it by now. Each later display is
    // tried only while the pointer is still null.
    std::unique_ptr<DisplayOperations> display = open_window_display(name_buffer);
    if (!display) display = open_console_display();
    if (!display) display = open_terminal_display();
    if (!display) {
        if (const char* why = window_refusal())
            print_message("Cannot show the picture's window: %s.\n", why);
        else
            print_message("No display is available to show the picture on.\n");
        end_process(1);
    }
    show_picture_on(*display);
}

void add_default_extension(char* name, const char* ext)
{
    char* at = name;
    // Up to two leading dots are skipped so that a relative path does not count as having an
    // extension: "../pic" becomes "../pic.gif", while "pic." and "./a.b/pic" stay unchanged.
    if (*at == '.') ++at;
    if (*at == '.') ++at;
    for (; *at != '\0'; ++at)
        if (*at == '.') return;
    *at++ = '.';
    std::strcpy(at, ext);
}

int run_viewer(int argc, char** argv, ShowPicture show)
{
    print_message("\nTarnwick GIF Viewer  Version 1.0\n");
    if (argc < 2) {
        print_message("\n");
        print_message("   Tarnwick:  pictures as they were painted. Usage: tgview PICTURE[.gif]\n");
        return 1;
    }
    frame.reset(new (std::nothrow) FrameBuffer);
    if (!frame) {
        print_message("There is not enough memory for the picture.\n");
        return 1;
    }
    // The longest name let through has PATH_MAX - 1 characters; with ".gif" and the terminator it
    // fills name_buffer exactly, so the unchecked copies below stay in bounds.
    if (std::strlen(argv[1]) >= PATH_MAX) {
        print_message("The file name is too long: at most %d characters are allowed.\n",
                      PATH_MAX - 1);
        return 1;
    }
    std::strcpy(name_buffer, argv[1]);
    add_default_extension(name_buffer, DEFAULT_EXTENSION);

    const int handle = open_picture(name_buffer);
    if (handle < 0) {
        print_message("Cannot open the file %s: tgview takes the name of one GIF picture"
                      " and has no options.\n",
                      printable_name(name_buffer).c_str());
        return 1;
    }
    // read_gif takes no arguments, so the frame, handle and show callback are handed over first.
    // The frame pointer is only lent.
    use_frame_buffer(frame.get());
    set_input_handle(handle);
    use_display(show);
    reset_input_buffer();
    read_gif();
    // A failed close turns the exit status into 255.
    return close(handle) == 0 ? 0 : 255;
}
