// The Transfer screen (Alt-F4) and its steps before a download or an upload.
#pragma once

namespace palven {

struct Transfer;

void transfer_menu(Transfer& p);

// The line rules: 8 data bits, and a host file name when a command is set.
// A refusal is shown on the direction's line; nothing is opened or sent.
bool download_may_start(Transfer& p);
bool upload_may_start(Transfer& p);
// Open the PC file (asking before an existing one is replaced); a refusal
// is shown on the line. A download of a protocol that names its own files
// gets no_pc_file when the PC file field is blank.
bool open_download_file(Transfer& p, int& file);
bool open_upload_file(Transfer& p, int& file);
// "Overwrite File? Y/N " at the row and column until Y or N is typed; true for Y.
bool overwrite_confirmed(Transfer& p, int row, int column);
// With a command set, start the host's XMODEM program by typing it.
void prepare_download(Transfer& p);
void prepare_upload(Transfer& p);
// A host's ZMODEM receiver waits for a file: the Transfer screen with
// ZMODEM chosen and the PC file's field in edit; Enter sends the file, Esc
// cancels the host's receiver.
void host_asks_for_upload(Transfer& p);
// CR, the command field, the host file field, a second, CR.
void send_host_command(Transfer& p, const char* command, const char* host_file);

}  // namespace palven
