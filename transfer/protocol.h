// The transfer protocols the Transfer screen offers: the saved text of its
// Protocol field, F1's order, and each one's two sides. A protocol is added
// by one row of the table in protocol.cpp.
#pragma once

#include <cstddef>

namespace palven {

struct Program;
struct TransferSettings;

// The file handle a batch download gets when no PC file is named: it names
// (and opens) its files itself.
inline constexpr int no_pc_file = -1;

struct ProtocolEntry {
    const char* field;  // the field's text: the name padded to 10 characters
    // Downloads may name their own files (a batch protocol's headers carry
    // them): with the PC file field blank the download gets no_pc_file.
    bool names_files;
    void (*receive)(Program& p, int file);
    void (*send)(Program& p, int file);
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
