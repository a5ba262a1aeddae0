#include "platform/linux/endpoints/program_terminal.h"

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace palven::linux_serial {

namespace {

// tic files an entry under its first letter, or under the letter's code in
// hex where the file system folds case.
bool holds_the_entries(const std::string& folder) {
    struct stat status {};
    for (const char* entry : {"/p/palven-nam", "/70/palven-nam"})
        if (::stat((folder + entry).c_str(), &status) == 0 && S_ISREG(status.st_mode)) return true;
    return false;
}

}  // namespace

std::string executable_directory() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "./";
    const std::string s(path, static_cast<size_t>(n));
    const size_t slash = s.rfind('/');
    return slash == std::string::npos ? "./" : s.substr(0, slash + 1);
}

std::string terminfo_folder_for(const std::string& directory) {
    // A relative place would name another folder in every working directory.
    if (directory.empty() || directory.front() != '/') return "";
    if (directory.size() > 1) {
        const size_t parent_end = directory.rfind('/', directory.size() - 2);
        const std::string installed = directory.substr(0, parent_end + 1) + "share/terminfo";
        if (holds_the_entries(installed)) return installed;
    }
    const std::string beside = directory + "terminfo";
    return holds_the_entries(beside) ? beside : "";
}

std::string terminfo_folder() { return terminfo_folder_for(executable_directory()); }

std::vector<std::string> terminal_variables(const ProgramTerminal& terminal, const std::string& folder,
                                            const char* inherited) {
    // COLORTERM set (to no colour depth's name) is what dircolors and slang
    // look for before they use the eight colours the entry has.
    if (folder.empty()) return {terminal.auto_wrap ? "TERM=vt100" : "TERM=vt100-nam", "COLORTERM=palven"};
    return {terminal.auto_wrap ? "TERM=palven" : "TERM=palven-nam",
            "TERMINFO_DIRS=" + folder + ":" + (inherited ? inherited : ""), "COLORTERM=palven"};
}

}  // namespace palven::linux_serial
