// YMODEM batch: files with their names and sizes in a header block (block
// 0) ahead of each, an empty header at the end of the batch.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace palven {

struct Transfer;

// What a header block says of its file.
struct YmodemHeader {
    std::string name;  // as the sender gave it; empty: the batch ends
    bool size_known = false;
    uint64_t size = 0;
    bool mtime_known = false;
    uint64_t mtime = 0;  // seconds since 1970, octal on the line
    bool mode_known = false;
    uint32_t mode = 0;  // octal on the line
};

// Parses the data of a header block. False when it is no header: the name
// has no NUL inside the block.
bool parse_ymodem_header(const uint8_t* data, size_t length, YmodemHeader& header);

// The name a received file gets in the current directory: the base name of
// the sender's (the part after its last '/' or '\'). Empty when that is
// refused: empty, "." or "..", beginning with '.', longer than 255 bytes, or
// holding a control character.
std::string safe_file_name(std::string_view sent);

// A header block's data for a file: its base name, NUL, then its size in
// decimal, its mtime and mode in octal where known; the rest NUL. The
// length it needs: 128, or 1024 for a long name. False when the name does
// not fit a block.
bool build_ymodem_header(const YmodemHeader& header, uint8_t* data, size_t& length);

// The two sides. Receiving writes the first file into the PC file when one
// is open (file), the batch's other files under their safe names; sending
// sends the PC file under its base name.
void ymodem_receive(Transfer& p, int file);
void ymodem_send(Transfer& p, int file);

}  // namespace palven
