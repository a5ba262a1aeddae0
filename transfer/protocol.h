// The transfer protocols the Transfer screen offers: the saved text of its
// Protocol field, F1's order, and each one's two sides. A protocol is added
// by one row of the table in protocol.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

namespace palven {

struct Transfer;

// The Transfer screen's fields, as PALVEN.SET keeps them.
struct TransferSettings {
    char protocol[11] = "XMODEM    ";
    char download_command[21] = "                    ";
    char upload_command[21] = "                    ";
    char pc_file[31] = "                              ";
    char host_file[31] = "                              ";
    // A ZMODEM request from the host starts a transfer by itself.
    uint8_t zmodem_auto_start = 1;
};

// The file handle a batch download gets when no PC file is named: it names
// (and opens) its files itself.
inline constexpr int no_pc_file = -1;

struct ProtocolEntry {
    const char* field;  // the field's text: the name padded to 10 characters
    // Downloads may name their own files (a batch protocol's headers carry
    // them): with the PC file field blank the download gets no_pc_file.
    bool names_files;
    void (*receive)(Transfer& p, int file);
    void (*send)(Transfer& p, int file);
};

// The protocols in the order F1 steps through them; the first is the one a
// field of any other text reads as.
const ProtocolEntry* protocol_table(size_t& count);
// The protocol the field names.
const ProtocolEntry& selected_protocol(const TransferSettings& t);
// The field takes the protocol of this text (padded as the table has it);
// false when there is none.
bool select_protocol(TransferSettings& t, const char* field);
// F1: the field takes the next protocol's text, after the last the first.
void step_protocol(TransferSettings& t);

}  // namespace palven
