#pragma once

#include <string>

namespace tavlo {

// Where the setup checker reads the computer's state. Every path is a field so that tests can point
// the checker at a fake tree; `standard()` gives this computer's.
struct SystemTree {
    std::string sysRoot = "/sys";
    std::string procRoot = "/proc";
    std::string devRoot = "/dev";
    std::string modulesRoot = "/lib/modules";
    std::string dkmsRoot = "/var/lib/dkms";
    // Where installed kernels keep their image (vmlinuz-<release>), and the program asked which
    // packages exist. Empty (unless `standard()`): not looked at, so a kernel with the module counts as
    // installed and every package as there.
    std::string bootRoot;
    std::string aptCache;
    std::string pkexec = "/usr/bin/pkexec"; // what Tavlo's approval button runs
    std::string kernelRelease;              // the running kernel (uname -r)

    static SystemTree standard();
};

} // namespace tavlo
