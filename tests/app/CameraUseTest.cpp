// Where "Phone Webcam" is and who has it open, read from a made-up /sys and /proc.
#include "app/model/CameraUse.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

namespace tavlo {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

TEST(CameraUse, TheLoopbackDeviceIsFoundByItsLabel) {
    QTemporaryDir root;
    const fs::path sys = root.filePath("sys").toStdString();
    EXPECT_EQ(CameraUse::loopbackDevice(sys), std::nullopt) << "no video devices at all";
    write(sys / "class/video4linux/video0/name", "Integrated Camera\n");
    EXPECT_EQ(CameraUse::loopbackDevice(sys), std::nullopt);
    write(sys / "class/video4linux/video12/name", "Phone Webcam\n");
    write(sys / "class/video4linux/video10/name", "Phone Webcam\n");
    EXPECT_EQ(CameraUse::loopbackDevice(sys, "/dev"), "/dev/video10") << "the first of two";
}

TEST(CameraUse, ProgramsWithTheDeviceOpenAreNamedOnce) {
    QTemporaryDir root;
    const fs::path proc = root.filePath("proc").toStdString();
    struct Process {
        const char* pid;
        const char* name;
        std::vector<std::string> open;
    };
    const Process processes[] = {
        {"100", "zoom", {"/dev/null", "/dev/video10"}},
        {"101", "obs", {"/dev/video10"}},
        {"102", "zoom", {"/dev/video10", "/dev/video10"}}, // a second zoom, the device twice
        {"103", "tavlo-camera", {"/dev/video10"}},         // the writer is no user
        {"104", "cheese", {"/dev/video0"}},                // another camera
        {"self", "bash", {"/dev/video10"}},                // not a process directory
    };
    for (const Process& p : processes) {
        write(proc / p.pid / "comm", std::string(p.name) + "\n");
        int fd = 3;
        fs::create_directories(proc / p.pid / "fd");
        for (const std::string& target : p.open)
            fs::create_symlink(target, proc / p.pid / "fd" / std::to_string(fd++));
    }
    fs::create_directories(proc / "105"); // a process whose fds cannot be read
    EXPECT_EQ(CameraUse::openBy("/dev/video10", proc), (std::vector<std::string>{"obs", "zoom"}));
    EXPECT_TRUE(CameraUse::openBy("/dev/video11", proc).empty());

    // The sources together, each name once.
    EXPECT_EQ(CameraUse::users({[] {
                                    return std::vector<std::string>{"zoom", "firefox"};
                                },
                                [&] { return CameraUse::openBy("/dev/video10", proc); }}),
              (std::vector<std::string>{"firefox", "obs", "zoom"}));
}

} // namespace
} // namespace tavlo
