// The README's picture of the viewer on the console: the example shown by
// the built program on console 1 of the test machine (virtio-gpu at its
// 1280x800), captured by QEMU's screendump once the screen stays still.
//
//   tgview_console_screenshot IMAGE_DIR OUT.ppm
#include <cstdio>
#include <exception>

#include "tests/vm/console_session.h"

int main(int argc, char** argv)
{
    if (argc != 3) return 2;
    try {
        vm::Machine machine(argv[1], "virtio-gpu-pci");
        vm::ConsoleSession session(machine);
        const vm::ConsoleBefore before = session.reset_and_record();
        session.start("tgview /pictures/mandelbrot.gif");
        vm::write_ppm(argv[2], session.shown_unlike(before.screen));
        machine.press({"ret"});
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
    return 0;
}
