/*
 * Gathers the facts by reading the module trees, DKMS, sysfs and procfs below the roots that a
 * SystemTree names. A missing or unreadable file or folder becomes an empty string, an empty list,
 * false or an unknown value, so one gap does not stop the rest. The order inside read matters: the
 * kernels with a module decide how DKMS logs are taken and whether apt is asked at all, and the
 * device path must be known before the processes holding it can be found.
 */
#include "app/check/SetupFacts.h"

#include "app/check/PackageIndex.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tavlo {

namespace fs = std::filesystem;

namespace {

// Files in sysfs and procfs do not report a useful size, so this asks for up to the limit and then
// shrinks the text to what arrived. Longer content is cut at the limit.
std::string readText(const fs::path& path, size_t limit = 4096) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return {};
    std::string text(limit, '\0');
    file.read(text.data(), std::streamsize(limit));
    text.resize(size_t(file.gcount()));
    return text;
}

// The kernel ends most of these values with a newline, which would break comparisons with labels
// and names. Text made of blanks alone becomes empty.
std::string trimmed(std::string text) {
    auto space = [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\0'; };
    while (!text.empty() && space(text.back()))
        text.pop_back();
    size_t start = 0;
    while (start < text.size() && space(text[start]))
        ++start;
    return text.substr(start);
}

// Accepts the plain and the compressed file: "updates/dkms/v4l2loopback.ko.xz" matches, while
// "v4l2loopback-extra.ko" does not.
bool namesModule(std::string_view path) {
    size_t slash = path.rfind('/');
    std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return base == "v4l2loopback.ko" || base.starts_with("v4l2loopback.ko.");
}

// The module's file for one kernel, relative to that kernel's module tree, as depmod lists it.
std::optional<std::string> moduleFile(const fs::path& kernelTree) {
    std::ifstream dep(kernelTree / "modules.dep");
    std::string line;
    while (std::getline(dep, line)) {
        size_t colon = line.find(':');
        // Each line reads "module: modules it needs". Only the part before the first colon is
        // compared, so a line that merely depends on v4l2loopback is not taken for it.
        if (colon != std::string::npos && colon > 0 && namesModule(std::string_view(line).substr(0, colon)))
            return line.substr(0, colon);
    }
    return std::nullopt;
}

// Directory order is unspecified, so sorting makes the facts repeatable. The order is by text, not
// number: "video10" comes before "video2".
std::vector<std::string> entries(const fs::path& directory) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// "video10" -> 10, anything else -> -1.
int videoNumber(const std::string& name) {
    if (!name.starts_with("video") || name.size() == 5)
        return -1;
    int number = 0;
    for (char c : name.substr(5)) {
        // The size test runs before the multiplication, so the number stays at or below 1000009
        // and cannot overflow an int, however long the name is.
        if (c < '0' || c > '9' || number > 100000)
            return -1;
        number = number * 10 + (c - '0');
    }
    return number;
}

// A kernel appends this to a signed module file.
bool hasSignature(const fs::path& file) {
    static constexpr std::string_view marker = "~Module signature appended~\n";
    // Opening at the end lets tellg() give the file size without another call.
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in)
        return false;
    std::streamoff size = in.tellg();
    // A file shorter than the marker would make the seek position below negative.
    if (size < std::streamoff(marker.size()))
        return false;
    in.seekg(size - std::streamoff(marker.size()));
    std::string tail(marker.size(), '\0');
    in.read(tail.data(), std::streamsize(tail.size()));
    return tail == marker;
}

// The EFI variable's attributes (4 bytes), then its value: 1 when Secure Boot is enforced.
bool secureBootOn(const fs::path& sysRoot) {
    std::string value =
        readText(sysRoot / "firmware/efi/efivars/SecureBoot-8be4df61-93ca-11d2-aa0d-e98c8a3b3b2b", 16);
    // The length test covers a machine without this variable, such as one started without EFI,
    // which then counts as Secure Boot off.
    return value.size() >= 5 && value[4] == 1;
}

// The i-th value of a module's array parameter ("Y,N,N" or "1,0,0").
std::optional<bool> arrayFlag(const std::string& text, size_t index) {
    // For "Y,N,N", index 1 gives false and index 3 gives no value, as does an item that is neither
    // of the known spellings.
    std::stringstream list(trimmed(text));
    std::string item;
    for (size_t i = 0; std::getline(list, item, ','); ++i)
        if (i == index) {
            item = trimmed(item);
            if (item == "Y" || item == "1")
                return true;
            if (item == "N" || item == "0")
                return false;
            return std::nullopt;
        }
    return std::nullopt;
}

// Debian's kernel for this machine's architecture, by its meta packages; none where this build does
// not know the name.
const char* debianKernelFlavour() {
#if defined(__x86_64__)
    return "amd64";
#elif defined(__aarch64__)
    return "arm64";
#else
    return nullptr;
#endif
}

} // namespace

SystemTree SystemTree::standard() {
    SystemTree tree;
    utsname name{};
    // If uname fails, the release stays empty, and read then skips the questions that need the
    // running kernel's name.
    if (uname(&name) == 0)
        tree.kernelRelease = name.release;
    tree.bootRoot = "/boot";
    tree.aptCache = "apt-cache";
    return tree;
}

SetupFacts SetupFacts::read(const SystemTree& tree) {
    SetupFacts facts;
    facts.kernelRelease = tree.kernelRelease;
    const fs::path modules(tree.modulesRoot);
    // Keeps the path as modules.dep gives it; it is turned into a full path only for the signature
    // test.
    std::optional<std::string> runningModule;
    for (const std::string& release : entries(modules)) {
        if (auto file = moduleFile(modules / release)) {
            facts.moduleKernels.push_back(release);
            if (release == tree.kernelRelease)
                runningModule = *file;
        }
    }
    // Shared by the filesystem calls below so that they do not throw; exists() returns false on an
    // error, which is the wanted answer.
    std::error_code error;
    for (const std::string& release : facts.moduleKernels)
        if (tree.bootRoot.empty() || fs::exists(fs::path(tree.bootRoot) / ("vmlinuz-" + release), error))
            facts.bootableKernels.push_back(release);
    // An empty release would otherwise test "build" directly under the modules root. The test
    // follows links, so a link left dangling after its headers were removed counts as missing.
    facts.headersInstalled =
        !tree.kernelRelease.empty() && fs::exists(modules / tree.kernelRelease / "build", error);
    // DKMS keeps one directory per version; a build that failed leaves its log behind.
    const fs::path dkms = fs::path(tree.dkmsRoot) / "v4l2loopback";
    // Only names starting with a digit are versions; DKMS also keeps links named after kernels
    // here. With several versions, the last in text order is kept.
    for (const std::string& version : entries(dkms)) {
        if (version.empty() || version[0] < '0' || version[0] > '9')
            continue;
        facts.dkmsVersion = version;
        fs::path log = dkms / version / "build/make.log";
        // A log counts as a failure only while the running kernel has no module.
        if (!runningModule && fs::exists(log, error))
            facts.dkmsFailedLog = log.string();
    }

    // Only an installed module that cannot be built for the running kernel, with no other kernel to
    // restart into, needs apt's word on what exists.
    bool installed = !facts.moduleKernels.empty() || !facts.dkmsVersion.empty();
    // Each question to apt starts a program and may wait up to its time-out, so all the conditions
    // must hold first. The sysfs test stands in for facts.loaded, which is not set until further
    // down.
    if (installed && !runningModule && facts.bootableKernels.empty() && !facts.headersInstalled &&
        !tree.kernelRelease.empty() && !fs::exists(fs::path(tree.sysRoot) / "module/v4l2loopback", error)) {
        PackageIndex apt(tree.aptCache);
        facts.headersPackage = apt.has(headersPackageOf(tree.kernelRelease));
        // Only a definite "no" leads to the search for another kernel; no answer leaves the
        // package name empty.
        if (facts.headersPackage == false) {
            if (const char* flavour = debianKernelFlavour()) {
                std::string image = std::string("linux-image-") + flavour;
                std::string headers = headersPackageOf(flavour);
                // Image and headers must both be known to apt, because they go into a single
                // install command that fails if either is missing.
                if (apt.has(image) == true && apt.has(headers) == true)
                    facts.debianKernelPackages = image + " " + headers;
            }
        }
    }

    facts.secureBoot = secureBootOn(tree.sysRoot);
    // In a compressed file the marker is not at the end of the bytes on disk, so the signature is
    // left unknown rather than reported as missing.
    if (runningModule && !runningModule->ends_with(".xz") && !runningModule->ends_with(".zst") &&
        !runningModule->ends_with(".gz")) {
        fs::path file = fs::path(*runningModule).is_absolute()
                            ? fs::path(*runningModule)
                            : modules / tree.kernelRelease / *runningModule;
        facts.moduleSigned = hasSignature(file);
    }

    facts.approvalPrompt = !tree.pkexec.empty() && access(tree.pkexec.c_str(), X_OK) == 0;

    const fs::path module = fs::path(tree.sysRoot) / "module/v4l2loopback";
    facts.loaded = fs::exists(module, error);
    if (facts.loaded)
        facts.loadedVersion = trimmed(readText(module / "version"));

    // The module's devices in the order it made them (its array parameters follow that order): the
    // ones with its own attribute, by number.
    const fs::path classes = fs::path(tree.sysRoot) / "class/video4linux";
    // Pairs sort by number first, which puts video2 before video10 and so undoes the text order of
    // entries(). The position in this list is used as the index into the module's array
    // parameters.
    std::vector<std::pair<int, std::string>> loopbacks;
    for (const std::string& entry : entries(classes)) {
        int number = videoNumber(entry);
        if (number >= 0 && fs::exists(classes / entry / "max_openers", error))
            loopbacks.emplace_back(number, entry);
    }
    std::sort(loopbacks.begin(), loopbacks.end());
    std::optional<size_t> ours;
    for (size_t i = 0; i < loopbacks.size(); ++i) {
        std::string label = trimmed(readText(classes / loopbacks[i].second / "name"));
        // The first device with our label wins, and a second one with the same label is listed
        // among the others. With video2 labelled "Other" and video10 ours, the index is 1, so
        // "Y,N" gives exclusiveCaps false.
        if (!ours && label == cardLabel)
            ours = i;
        else
            facts.otherDevices.push_back(label);
    }
    if (!ours) {
        // A device with our label that the module does not mark (another driver version): still ours.
        for (const std::string& entry : entries(classes))
            if (videoNumber(entry) >= 0 && trimmed(readText(classes / entry / "name")) == cardLabel)
                facts.devicePath = (fs::path(tree.devRoot) / entry).string();
    } else {
        // Only here is the device's position known, so a device found by label alone keeps
        // exclusiveCaps unknown.
        facts.devicePath = (fs::path(tree.devRoot) / loopbacks[*ours].second).string();
        facts.exclusiveCaps = arrayFlag(readText(module / "parameters/exclusive_caps"), *ours);
    }

    if (!facts.devicePath.empty()) {
        // A node that is not there (yet) is not this user's to judge: the device link speaks for it.
        facts.canOpen = access(facts.devicePath.c_str(), R_OK | W_OK) == 0 || errno == ENOENT;
        // Numeric names in procfs are processes. A process whose fd folder this user may not list
        // yields no entries, so it is not counted as a holder.
        for (const std::string& entry : entries(tree.procRoot)) {
            if (entry.empty() || entry.find_first_not_of("0123456789") != std::string::npos)
                continue;
            const fs::path process = fs::path(tree.procRoot) / entry;
            bool holds = false;
            for (const std::string& fd : entries(process / "fd")) {
                // A descriptor can close between the listing and this read, so a failed read is
                // skipped. The link text must equal the device path exactly.
                fs::path target = fs::read_symlink(process / "fd" / fd, error);
                if (!error && target == facts.devicePath) {
                    holds = true;
                    break;
                }
            }
            if (!holds)
                continue;
            // Linux cuts this name to 15 characters; serviceCommand has 12 and fits, but a longer
            // one would never match.
            std::string command = trimmed(readText(process / "comm", 64));
            if (command == serviceCommand)
                facts.serviceHolds = true;
            else
                facts.holders.push_back(Holder{std::atoi(entry.c_str()), command});
        }
    }
    return facts;
}

} // namespace tavlo
