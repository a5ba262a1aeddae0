// ZMODEM on the program's line: the two sides of the Protocol field, and
// the transfers a host starts by itself while the terminal runs.
#pragma once

namespace palven {

struct Transfer;

// The two sides, as every protocol's (transfer/protocol.h). Receiving writes
// the first file into the PC file when one is open (file), the batch's files
// under their safe names otherwise; sending sends the PC file under its base
// name.
void zmodem_receive(Transfer& p, int file);
void zmodem_send(Transfer& p, int file);

// ZPAD, the first byte of every ZMODEM header, is the next byte waiting
// while the terminal runs. With ZMODEM auto-start on, when the bytes
// behind it are a sender's request (ZRQINIT) the download runs now, and when
// they are a receiver's ZRINIT (a host's rz) the Transfer screen asks for
// the file to send. True when either happened: the ZPAD and the request are
// not the terminal's, and the screen is as it was before them.
bool zmodem_host_start(Transfer& p);

// A host's receiver that waits is told no: the cancel sequence, then what
// it still sends of its headers is dropped; what it prints as it ends (and
// the shell after it) reaches the terminal.
void zmodem_refuse_receiver(Transfer& p);

}  // namespace palven
