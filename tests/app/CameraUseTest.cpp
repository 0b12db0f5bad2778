// Where "Phone Webcam" is and who has it open, read from a made-up /sys and /proc.
#include "app/model/CameraUse.h"

#include "camera-extension/client/CameraObjects.h"
#include "camera-extension/interface/ObjectSelector.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <map>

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

// A camera service that answers from a table of properties and refuses everything else.
class ServiceTable : public CameraObjects {
public:
    std::map<std::pair<uint32_t, uint32_t>, Bytes> properties;

    void set(uint32_t object, uint32_t selector, const std::string& text) {
        properties[{object, selector}] = Bytes(text.begin(), text.end());
    }
    std::optional<Bytes> propertyData(uint32_t object, uint32_t selector) override {
        auto it = properties.find({object, selector});
        return it == properties.end() ? std::nullopt : std::optional<Bytes>(it->second);
    }
    std::shared_ptr<SinkQueue> copyBufferQueue(uint32_t) override { return nullptr; }
    bool startStream(uint32_t, uint32_t) override { return false; }
    bool stopStream(uint32_t, uint32_t) override { return false; }
};

TEST(CameraUse, ProgramsLinkedToTheNodeAreNamedAsTheirProcessesAreAndOnce) {
    namespace S = ObjectSelector;
    QTemporaryDir root;
    const fs::path proc = root.filePath("proc").toStdString();
    write(proc / "200" / "comm", "obs\n");
    write(proc / "201" / "comm", "tavlo-camera\n");
    write(proc / "202" / "comm", "gst-launch-1.0\n");

    ServiceTable service;
    EXPECT_TRUE(CameraUse::linkedBy(service, proc).empty()) << "no devices";
    Bytes devices;
    BigEndian::append32(devices, 7);
    BigEndian::append32(devices, 2);
    service.properties[{S::systemObject, S::devices}] = devices;
    service.set(7, S::name, "Another Camera");
    service.set(7, S::users, "0 cheese\n");
    service.set(2, S::name, "Phone Webcam");
    EXPECT_TRUE(CameraUse::linkedBy(service, proc).empty()) << "a service from before the list";

    service.set(2, S::users,
                "200 OBS Studio\n"                              // named as its process is
                "202 gst-launch-1.0\n"                          // two readers of one program
                "202 gst-launch-1.0\n"                          //
                "0 chromium\n"                                  // no process known: its own name
                "999 Firefox\n"                                 // a process that cannot be read
                "201 Tavlo\n"                                   // the camera service itself
                "0 tavlo-camera\n"                              //
                    + std::to_string(getpid()) + " this test\n" // this process
                    + "x12 broken\n"                            // lines of another shape
                      "-5 negative\n"
                      "nospace\n"
                      "0 \n"
                      "7 unterminated");
    EXPECT_EQ(CameraUse::linkedBy(service, proc),
              (std::vector<std::string>{"Firefox", "chromium", "gst-launch-1.0", "obs"}));

    // Seen through the device's descriptors too, a program is named once.
    EXPECT_EQ(CameraUse::users({[] {
                                    return std::vector<std::string>{"obs", "zoom"};
                                },
                                [&] { return CameraUse::linkedBy(service, proc); }}),
              (std::vector<std::string>{"Firefox", "chromium", "gst-launch-1.0", "obs", "zoom"}));
}

TEST(CameraUse, NamesFromOutsideAreShownPrintableAndShort) {
    const std::string long40 = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
    struct Case {
        std::string name;
        std::string shown;
    } cases[] = {
        {"obs", "obs"},
        {"OBS Studio", "OBS Studio"},
        {"  zoom\t meeting\r\n", "zoom meeting"}, // white space of any kind, once, inside
        {"evil\x1b[31mred\x07", "evil[31mred"},   // terminal controls
        {"a\xc2\x85"
         "b\x7f",
         "ab"}, // C1 control, DEL
        {"gst\xe2\x80\xae"
         "exe.txt",
         "gstexe.txt"},                                     // right-to-left override
        {"zero\xe2\x80\x8bwidth\xef\xbb\xbf", "zerowidth"}, // zero-width space, byte order mark
        {"line\xe2\x80\xa8"
         "break",
         "line break"}, // line separator
        {"caf\xc3\xa9 \xe6\x97\xa5\xf0\x9f\x93\xb7", "caf\xc3\xa9 \xe6\x97\xa5\xf0\x9f\x93\xb7"},
        {"bad\xff\xc3", "bad\xef\xbf\xbd\xef\xbf\xbd"}, // broken bytes, a cut sequence
        {"\xc0\xaf\xed\xa0\x80",
         "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"}, // overlong, surrogate
        {"\x01\x02 \xe2\x80\x8f", ""},
        {long40.substr(0, 32), long40.substr(0, 32)},
        {long40, long40.substr(0, 31) + "\xe2\x80\xa6"},
        {std::string(30, 'x') + " yz", std::string(30, 'x') + "\xe2\x80\xa6"}, // no space before the ellipsis
        {std::string(40, '\x01') + "ok", "ok"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CameraUse::printable(c.name), c.shown) << c.name;
    // Shorter than 31 characters of 4 bytes each, an emoji name is cut between characters.
    std::string camera = "\xf0\x9f\x93\xb7";
    std::string many;
    for (int i = 0; i < 40; ++i)
        many += camera;
    std::string cut;
    for (int i = 0; i < 31; ++i)
        cut += camera;
    EXPECT_EQ(CameraUse::printable(many), cut + "\xe2\x80\xa6");

    // Every source's names are shown so, and an empty one is no user.
    EXPECT_EQ(CameraUse::users({[] {
                  return std::vector<std::string>{"\x1b", "zoom\n", "zoom"};
              }}),
              (std::vector<std::string>{"zoom"}));
}

} // namespace
} // namespace tavlo
