#include "TavloCore/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

namespace tavlo::AtomicFile {

namespace {

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data.remove_prefix(size_t(n));
    }
    return true;
}

bool makeFolders(const std::filesystem::path& folder) {
    if (folder.empty())
        return true;
    std::error_code error;
    if (std::filesystem::is_directory(folder, error))
        return true;
    if (!makeFolders(folder.parent_path()))
        return false;
    // Another process may make it meanwhile; a file of that name is no folder.
    return ::mkdir(folder.c_str(), 0700) == 0 || std::filesystem::is_directory(folder, error);
}

} // namespace

const char* describe(Failure failure) {
    switch (failure) {
    case Failure::folder:
        return "its folder could not be made";
    case Failure::create:
        return "no temporary file could be made beside it";
    case Failure::write:
        return "the temporary file could not be written (is the disk full?)";
    case Failure::sync:
        return "the temporary file could not be flushed to the disk";
    case Failure::rename:
        return "the temporary file could not take its name";
    }
    return "unknown failure";
}

std::optional<Failure> write(const std::string& path, std::string_view data, mode_t mode) {
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (!makeFolders(folder))
        return Failure::folder;
    std::string temporary = path + ".tmp-XXXXXX";
    // mkostemp makes the file 0600; fchmod only ever widens it, after it exists.
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return Failure::create;
    std::optional<Failure> failed;
    if (::fchmod(fd, mode) != 0 || !writeAll(fd, data))
        failed = Failure::write;
    else if (::fsync(fd) != 0)
        failed = Failure::sync;
    // Some file systems report a full disk only when the file is closed.
    if (::close(fd) != 0 && !failed)
        failed = Failure::write;
    // The new contents reach the disk before the name points at them; until the rename, readers and a
    // crash see only the previous file.
    if (!failed && ::rename(temporary.c_str(), path.c_str()) != 0)
        failed = Failure::rename;
    if (failed) {
        ::unlink(temporary.c_str());
        return failed;
    }
    int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return std::nullopt;
}

std::optional<std::string> read(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string out;
    char buffer[4096];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        out.append(buffer, size_t(n));
    }
    ::close(fd);
    return out;
}

std::string timeStamp() {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

std::optional<std::string> moveAside(const std::string& path) {
    std::string base = path + ".damaged-" + timeStamp();
    // Two damaged stores in one second each keep a name of their own; an existing one is never
    // replaced.
    for (int n = 0; n < 100; ++n) {
        std::string aside = n == 0 ? base : base + "-" + std::to_string(n);
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0)
            return aside;
        if (errno != EEXIST)
            return std::nullopt;
    }
    return std::nullopt;
}

} // namespace tavlo::AtomicFile
