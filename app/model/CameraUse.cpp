#include "app/model/CameraUse.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace tavlo::CameraUse {

namespace fs = std::filesystem;

namespace {

std::string firstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

void sortUnique(std::vector<std::string>& names) {
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
}

} // namespace

std::optional<std::string> loopbackDevice(const std::string& sysRoot, const std::string& devRoot) {
    std::error_code error;
    std::vector<std::string> found;
    for (const fs::directory_entry& entry :
         fs::directory_iterator(fs::path(sysRoot) / "class/video4linux", error))
        if (firstLine(entry.path() / "name") == cardLabel)
            found.push_back(entry.path().filename().string());
    if (found.empty())
        return std::nullopt;
    std::sort(found.begin(), found.end()); // several: the first, as the camera service takes it
    return (fs::path(devRoot) / found.front()).string();
}

std::vector<std::string> openBy(const std::string& device, const std::string& procRoot) {
    std::vector<std::string> names;
    const std::string self = std::to_string(::getpid());
    std::error_code error;
    for (const fs::directory_entry& process : fs::directory_iterator(procRoot, error)) {
        const std::string pid = process.path().filename().string();
        if (pid.empty() || !std::all_of(pid.begin(), pid.end(), ::isdigit) || pid == self)
            continue;
        std::error_code unreadable; // another user's process, or one that just ended
        for (const fs::directory_entry& fd : fs::directory_iterator(process.path() / "fd", unreadable)) {
            std::error_code gone;
            if (fs::read_symlink(fd.path(), gone).string() != device)
                continue;
            std::string name = firstLine(process.path() / "comm");
            if (!name.empty() && name != "tavlo-camera")
                names.push_back(name);
            break;
        }
    }
    sortUnique(names);
    return names;
}

std::vector<std::string> users(const std::vector<UserSource>& sources) {
    std::vector<std::string> names;
    for (const UserSource& source : sources)
        for (std::string& name : source())
            names.push_back(std::move(name));
    sortUnique(names);
    return names;
}

} // namespace tavlo::CameraUse
