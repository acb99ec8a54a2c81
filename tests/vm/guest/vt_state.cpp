// What a console's state is, one item a line, for comparing before and
// after a run: its KD mode, its keyboard mode, its switching mode, the
// console shown, its terminal settings.
//
//   tgview_vt_state CONSOLE                   prints the state
//   tgview_vt_state CONSOLE KD_MODE KB_MODE   sets the two modes and
//                                             automatic switching
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <linux/kd.h>
#include <linux/vt.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

int print_state(int console)
{
    int kd_mode = -1;
    int kb_mode = -1;
    vt_mode switching{};
    vt_stat shown{};
    termios settings{};
    if (ioctl(console, KDGETMODE, &kd_mode) != 0 || ioctl(console, KDGKBMODE, &kb_mode) != 0 ||
        ioctl(console, VT_GETMODE, &switching) != 0 || ioctl(console, VT_GETSTATE, &shown) != 0 ||
        tcgetattr(console, &settings) != 0) {
        std::perror("tgview_vt_state");
        return 1;
    }
    std::printf("kd_mode %d\nkb_mode %d\nvt_mode %d %d %d %d\nactive %d\n", kd_mode, kb_mode, switching.mode,
                switching.relsig, switching.acqsig, switching.frsig, shown.v_active);
    std::printf("termios %x %x %x %x\ncc", settings.c_iflag, settings.c_oflag, settings.c_cflag, settings.c_lflag);
    for (const cc_t c : settings.c_cc) std::printf(" %d", c);
    std::printf("\n");
    return 0;
}

int set_state(int console, int kd_mode, long kb_mode)
{
    vt_mode automatic{};
    automatic.mode = VT_AUTO;
    if (ioctl(console, KDSETMODE, kd_mode) != 0 || ioctl(console, KDSKBMODE, kb_mode) != 0 ||
        ioctl(console, VT_SETMODE, &automatic) != 0) {
        std::perror("tgview_vt_state");
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 4) return 2;
    const int console = open(argv[1], O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (console < 0) {
        std::perror(argv[1]);
        return 1;
    }
    const int status = argc == 2 ? print_state(console) : set_state(console, std::atoi(argv[2]), std::atol(argv[3]));
    close(console);
    return status;
}
