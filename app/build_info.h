// What the build tells the program about itself, generated at build time
// (cmake/build_info.cmake). The version is PALVEN_VERSION, the project's.
#pragma once

namespace palven::build_info {

// The commit the source tree was at ("0123456789ab", with ", modified" when
// tracked files differed from it), or "" when not built from a git tree.
extern const char commit[];

// terminfo/palven.ti as it is: the source of the entries palven and
// palven-nam, for a host's tic.
extern const char terminfo_source[];

}  // namespace palven::build_info
