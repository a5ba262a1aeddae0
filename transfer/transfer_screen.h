// The Transfer screen's steps before a download or an upload.
#pragma once

namespace palven {

struct Program;

// The line rules: 8 data bits, and a host file name when a command is set.
// A refusal is shown on the direction's line; nothing is opened or sent.
bool download_may_start(Program& p);
bool upload_may_start(Program& p);
// Open the PC file (asking before an existing one is replaced); a refusal
// is shown on the line.
bool open_download_file(Program& p, int& file);
bool open_upload_file(Program& p, int& file);
// With a command set, start the host's XMODEM program by typing it.
void prepare_download(Program& p);
void prepare_upload(Program& p);
// CR, the command field, the host file field, a second, CR.
void send_host_command(Program& p, const char* command, const char* host_file);

}  // namespace palven
