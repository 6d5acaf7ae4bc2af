#pragma once

#include <cstdio>
#include <filesystem>

namespace kestrun {

// Writes the host list of the settings file `settingsFile` to `out`, one host per line, as the
// window lists it: read by the settings layer (so with the same comma-text rules), the default
// list when the file or its key is missing. Empty items are left out; there is nothing in them to
// offer. For the shell completion (kestrun-cli --list-hosts). False when `out` refused a write.
bool PrintHostList(const std::filesystem::path& settingsFile, std::FILE* out);

}  // namespace kestrun
