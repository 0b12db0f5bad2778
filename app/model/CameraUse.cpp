/*
 * Finds the loopback video device by its card label and names the programs that use the camera.
 * openBy() walks the file descriptors below the proc root, while linkedBy() reads the list the
 * camera service offers and turns its process numbers into the same kind of name. users() joins
 * the sources it is given, passes each name through printable() and merges duplicates. Nothing is
 * kept between calls, and the roots are parameters, so a caller can point them at another
 * directory tree.
 */
#include "app/model/CameraUse.h"

#include "TavloCore/pairing/Utf8.h"
#include "camera-extension/client/CameraObjects.h"
#include "camera-extension/client/ObjectList.h"
#include "camera-extension/interface/ObjectSelector.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>

namespace tavlo::CameraUse {

namespace fs = std::filesystem;

namespace {

// Gives an empty string when the file cannot be read, which the callers treat as having no name.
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

// The camera service writes the device and serves the node: it is no user of either.
bool isService(const std::string& name) {
    return name == "tavlo-camera";
}

// Characters that draw nothing or change how the text around them reads: controls, line and paragraph
// breaks, zero-width and direction marks, embeddings, overrides and isolates, invisible operators.
bool hidden(char32_t point) {
    return point < 0x20 || (point >= 0x7f && point <= 0x9f) || (point >= 0x200b && point <= 0x200f) ||
           (point >= 0x2028 && point <= 0x202e) || (point >= 0x2060 && point <= 0x206f) || point == 0xfeff ||
           (point >= 0xfff9 && point <= 0xfffb);
}

} // namespace

std::optional<std::string> loopbackDevice(const std::string& sysRoot, const std::string& devRoot) {
    std::error_code error;
    std::vector<std::string> found;
    // With an error code, opening a missing directory gives an empty range instead of an
    // exception, so a system without video devices ends in nullopt.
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
            // The link target must equal `device` character for character, so the caller has to
            // pass the path as the kernel reports it.
            if (fs::read_symlink(fd.path(), gone).string() != device)
                continue;
            std::string name = firstLine(process.path() / "comm");
            if (!name.empty() && !isService(name))
                names.push_back(name);
            // One matching descriptor is enough: further ones would name the same process again.
            break;
        }
    }
    sortUnique(names);
    return names;
}

std::vector<std::string> linkedBy(CameraObjects& service, const std::string& procRoot) {
    namespace S = ObjectSelector;
    std::vector<std::string> names;
    for (uint32_t device : ObjectList::read(service, S::systemObject, S::devices)) {
        auto label = service.propertyData(device, S::name);
        if (!label || std::string(label->begin(), label->end()) != cardLabel)
            continue;
        auto lines = service.propertyData(device, S::users);
        if (!lines)
            break; // a service from before the list: the descriptors alone tell
        const std::string text(lines->begin(), lines->end());
        const int64_t self = ::getpid();
        // Only text ended by a newline counts as a line; a remainder after the last one is not
        // read.
        for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            // "pid name": a line of any other shape is passed over.
            const std::string_view line = std::string_view(text).substr(start, end - start);
            const size_t space = line.find(' ');
            // Stays -1 when no number is read. An empty number before the space, or one too large
            // for 64 bits, leaves it untouched, and the test for pid < 0 drops the line.
            int64_t pid = -1;
            if (space == std::string_view::npos ||
                std::from_chars(line.data(), line.data() + space, pid).ptr != line.data() + space || pid < 0)
                continue;
            if (pid == self)
                continue;
            // With pid 0 there is no comm to read, so the name in the line is used, as it is when
            // comm cannot be read: "812 Firefox" then gives "Firefox".
            std::string name = pid > 0 ? firstLine(fs::path(procRoot) / std::to_string(pid) / "comm") : "";
            if (name.empty())
                name = line.substr(space + 1);
            if (!name.empty() && !isService(name))
                names.push_back(std::move(name));
        }
        break;
    }
    sortUnique(names);
    return names;
}

std::string printable(std::string_view name) {
    std::string out;
    std::vector<size_t> starts; // where each character of `out` begins
    bool space = false;         // white space came since the last character shown
    Utf8::forEachScalar(name, [&](char32_t point, std::string_view encoded) {
        // White space is tested before hidden(), which also matches tabs, newlines and the two
        // separators: these must part words, not vanish. "a\tb" becomes "a b".
        if (point == ' ' || point == '\t' || point == '\n' || point == '\r' || point == 0x2028 ||
            point == 0x2029) {
            space = true;
            return true;
        }
        if (hidden(point))
            return true;
        // A space is written only once a visible character follows, which trims both ends and
        // turns a run into one space.
        if (space && !out.empty()) {
            starts.push_back(out.size());
            out += ' ';
        }
        space = false;
        starts.push_back(out.size());
        out += encoded;
        return true;
    });
    // Of 33 characters the first 31 are kept and the ellipsis makes 32. Cutting at a recorded
    // start keeps each UTF-8 sequence whole.
    if (starts.size() > maxNameLength) {
        out.resize(starts[maxNameLength - 1]);
        while (!out.empty() && out.back() == ' ')
            out.pop_back();
        out += "\u2026";
    }
    return out;
}

std::vector<std::string> users(const std::vector<UserSource>& sources) {
    std::vector<std::string> names;
    for (const UserSource& source : sources)
        for (const std::string& name : source())
            if (std::string shown = printable(name); !shown.empty())
                names.push_back(std::move(shown));
    // Sorted after printable(), because two different raw names can come out the same.
    sortUnique(names);
    return names;
}

} // namespace tavlo::CameraUse
