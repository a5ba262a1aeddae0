#include "platform/linux/endpoints/program_terminal.h"

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace palven::linux_serial {

std::string executable_directory() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "./";
    const std::string s(path, static_cast<size_t>(n));
    const size_t slash = s.rfind('/');
    return slash == std::string::npos ? "./" : s.substr(0, slash + 1);
}

std::string terminfo_folder() {
    const std::string folder = executable_directory() + "terminfo";
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return "";
    return folder;
}

std::vector<std::string> terminal_variables(const ProgramTerminal& terminal, const std::string& folder,
                                            const char* inherited) {
    // COLORTERM set (to no colour depth's name) is what dircolors and slang
    // look for before they use the eight colours the entry has.
    if (folder.empty()) return {terminal.auto_wrap ? "TERM=vt100" : "TERM=vt100-nam", "COLORTERM=palven"};
    return {terminal.auto_wrap ? "TERM=palven" : "TERM=palven-nam",
            "TERMINFO_DIRS=" + folder + ":" + (inherited ? inherited : ""), "COLORTERM=palven"};
}

}  // namespace palven::linux_serial
