#include "app/check/PackageIndex.h"

#include "app/installer/Subprocess.h"

namespace tavlo {

std::optional<bool> PackageIndex::has(const std::string& package) const {
    if (aptCache_.empty())
        return std::nullopt;
    // apt-cache says "E: No packages found" on its standard error: the answer is its exit status
    // alone. 127 is the shell's "no such program". The names stay arguments, never shell text.
    int status = Subprocess::run(
        "/bin/sh", {"-c", "exec \"$0\" show --no-all-versions -- \"$1\" >/dev/null 2>&1", aptCache_, package},
        askSeconds);
    if (status == 0)
        return true;
    if (status < 0 || status == 126 || status == 127)
        return std::nullopt;
    return false;
}

} // namespace tavlo
