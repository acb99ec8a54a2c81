// Holds the first DRM card as its master, as a compositor does, until it is
// ended: "master" on standard output once it has the card.
#include <cstdio>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <libdrm/drm.h>

int main()
{
    const int card = open("/dev/dri/card0", O_RDWR | O_CLOEXEC);
    if (card < 0 || ioctl(card, DRM_IOCTL_SET_MASTER, 0) != 0) {
        std::perror("tgview_card_holder");
        return 1;
    }
    std::printf("master\n");
    std::fflush(stdout);
    for (;;) pause();
}
