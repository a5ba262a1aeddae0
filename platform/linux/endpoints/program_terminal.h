// What an exec: program is told about the terminal it runs on: palven's own
// terminfo entry, chosen by the auto wrap setting at the moment the program
// starts, from the compiled entries that came with the binary.
#pragma once

#include <string>
#include <vector>

namespace palven::linux_serial {

struct ProgramTerminal {
    bool auto_wrap = false;  // long lines wrap: "palven", else "palven-nam"
};

// The folder of the running binary, ending in "/" ("./" when unknown).
std::string executable_directory();

// The folder of the compiled entries that came with a binary in `directory`
// (ending in "/"), or "" when it has none. An installed binary (PREFIX/bin)
// has them in PREFIX/share/terminfo, a binary in its build tree in
// "terminfo" beside it; the installed place is looked at first, and a folder
// counts only when it holds the entries. A relative `directory` has none.
std::string terminfo_folder_for(const std::string& directory);

// The folder of the running binary's entries.
std::string terminfo_folder();

// The TERM, TERMINFO_DIRS and COLORTERM entries of a program's environment. With no
// folder of our own the stock entry that fits is named: vt100 or vt100-nam.
// The folder comes first in TERMINFO_DIRS, then what the program would have
// had (`inherited`, nullptr when unset; an empty entry is the system's
// database).
std::vector<std::string> terminal_variables(const ProgramTerminal& terminal, const std::string& folder,
                                            const char* inherited);

}  // namespace palven::linux_serial
