/*
 * Derives the camera socket's path from the user's runtime directory. An empty string means none
 * was found and is passed on unchanged by each step.
 */
#include "camera-extension/interface/CameraSocketPath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace tavlo::CameraSocketPath {

std::string runtimeDirectory() {
    for (const char* name : {"TAVLO_RUNTIME_DIR", "XDG_RUNTIME_DIR"}) {
        const char* value = std::getenv(name);
        // An unset, empty or relative value is skipped and the next source tried.
        if (value && value[0] == '/')
            return value;
    }
    std::string fallback = "/run/user/" + std::to_string(getuid());
    struct stat info {};
    // For uid 1000 this accepts /run/user/1000 only if it is a directory owned by that user.
    if (stat(fallback.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid())
        return fallback;
    return {};
}

std::string directory() {
    std::string runtime = runtimeDirectory();
    return runtime.empty() ? runtime : runtime + "/tavlo";
}

std::string socket() {
    std::string dir = directory();
    return dir.empty() ? dir : dir + "/camera";
}

} // namespace tavlo::CameraSocketPath
