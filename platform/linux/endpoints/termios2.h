// Line speeds that have no Bnnn constant, through struct termios2 and BOTHER.
//
// Kept apart from everything else because <asm/termbits.h> and <termios.h>
// define the same names differently and cannot share a file.
#pragma once

namespace palven::linux_serial {

// Sets input and output speed to `baud` bits per second, leaving every other
// setting as it is. 0, or -1 with errno.
int set_custom_speed(int fd, unsigned baud);

// The output speed the driver holds, in bits per second, whether it was set
// with a Bnnn constant or with BOTHER. -1 with errno.
long read_line_speed(int fd);

}  // namespace palven::linux_serial
