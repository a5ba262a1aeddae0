// Only these two headers: <asm/termbits.h> clashes with <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "platform/linux/endpoints/termios2.h"

namespace palven::linux_serial {

int set_custom_speed(int fd, unsigned baud) {
    struct termios2 settings {};
    if (ioctl(fd, TCGETS2, &settings) != 0) return -1;
    // CIBAUD holds the input speed code; zero there means "same as output".
    settings.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    settings.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    settings.c_ispeed = baud;
    settings.c_ospeed = baud;
    return ioctl(fd, TCSETS2, &settings);
}

long read_line_speed(int fd) {
    struct termios2 settings {};
    if (ioctl(fd, TCGETS2, &settings) != 0) return -1;
    // The kernel fills c_ospeed for Bnnn speeds as well.
    return static_cast<long>(settings.c_ospeed);
}

}  // namespace palven::linux_serial
