/*
 * Tests the camera setup check from facts to printed text: a temporary folder imitates the parts
 * of a Linux system that the check reads, SetupFacts::read gathers facts from it, SetupCheck::walk
 * turns them into an ordered list of findings, and other SetupCheck functions judge or print that
 * list. A case first arranges the files and only then reads the facts, because the facts are a
 * snapshot. The service's state and the PipeWire node are put into the facts by hand, so no
 * running service is needed. One test asks the machine's real apt instead and is skipped where
 * there is none.
 */
#include "app/check/SetupCheck.h"

#include "app/check/PackageIndex.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

namespace tavlo {
namespace {

namespace fs = std::filesystem;
using Link = SetupFinding::Link;
using Service = SetupFacts::Service;

// The release the fake computer claims to run. The expected texts spell it out, so they don't
// depend on the kernel of the machine running the tests.
constexpr const char* running = "6.1.0-18-amd64";
// Debian's kernel meta packages are named after the machine's architecture.
#if defined(__x86_64__)
constexpr const char* debianKernel = "amd64";
#elif defined(__aarch64__)
constexpr const char* debianKernel = "arm64";
#else
// On other architectures there is no meta package to name, and the case that uses this expects the
// general advice instead.
constexpr const char* debianKernel = nullptr;
#endif

// A computer as the checker reads it: sysfs, /proc, /dev, the module trees and DKMS's, in a temporary
// folder. Each step adds one fact of a working camera, so a case builds the chain up to where it breaks.
class FakeSystem {
public:
    // Starts with no camera module at all: just pkexec, an apt that knows the running kernel's
    // headers, and an empty /proc. A test that adds nothing therefore breaks at the very first
    // link.
    FakeSystem() {
        // The process id keeps parallel test runs apart, the counter keeps systems within one
        // process apart.
        root = fs::temp_directory_path() /
               ("tavlo-check-" + std::to_string(getpid()) + "-" + std::to_string(next++));
        // Process ids are reused, so a folder left by a run that was killed could otherwise add
        // its files to this one.
        fs::remove_all(root);
        fs::create_directories(root / "proc");
        tree.sysRoot = (root / "sys").string();
        tree.procRoot = (root / "proc").string();
        tree.devRoot = (root / "dev").string();
        tree.modulesRoot = (root / "lib/modules").string();
        tree.dkmsRoot = (root / "var/lib/dkms").string();
        tree.kernelRelease = running;
        tree.pkexec = (root / "usr/bin/pkexec").string();
        write("usr/bin/pkexec", "");
        // The file is empty and is never meant to run; it gets the execute permission so that it
        // can pass for an installed program.
        fs::permissions(root / "usr/bin/pkexec", fs::perms::owner_all);
        tree.bootRoot = (root / "boot").string();
        // apt, as the checker asks it: the exit status says whether the last argument is a package.
        tree.aptCache = (root / "usr/bin/apt-cache").string();
        // The loop leaves the last argument in $last. grep then looks for a line that equals it
        // entirely (-x) and literally (-F), so "linux-headers" does not match
        // "linux-headers-amd64" and dots are not wildcards. The -- keeps a name that starts with a
        // dash from being read as an option. Without a match the script ends with status 100, as
        // apt-cache does for an unknown package.
        write("usr/bin/apt-cache", "#!/bin/sh\nfor last; do :; done\ngrep -qxF -- \"$last\" \"" +
                                       (root / "apt-known").string() +
                                       "\" && exit 0\necho 'E: No packages found' >&2\nexit 100\n");
        fs::permissions(root / "usr/bin/apt-cache", fs::perms::owner_all);
        // By default the missing headers can be installed; cases about a kernel without a headers
        // package replace this list.
        apt({std::string("linux-headers-") + running});
    }
    // Removes the whole folder, so paths taken from the facts name nothing once the system is
    // gone.
    ~FakeSystem() { fs::remove_all(root); }

    // Creates the missing parent folders and replaces a file that exists, so a later step can
    // override an earlier one. It is const because it changes the disk and no member, which lets
    // the cases work on a const FakeSystem.
    void write(const fs::path& relative, const std::string& content) const {
        fs::create_directories((root / relative).parent_path());
        std::ofstream(root / relative, std::ios::binary) << content;
    }
    // Only the package's source is registered here, which is the state before any build; built()
    // adds the module itself.
    void dkms(const std::string& version = "0.12.7") const {
        fs::create_directories(root / "var/lib/dkms/v4l2loopback" / version / "source");
    }
    // The packages apt knows, replacing those it knew.
    void apt(const std::vector<std::string>& packages) const {
        // One name per line, as the fake apt-cache compares whole lines. An empty list gives an
        // empty file, and then every package is unknown.
        std::string lines;
        for (const std::string& name : packages)
            lines += name + "\n";
        write("apt-known", lines);
    }
    // A kernel that can be booted. Without this file a module built for another release must not
    // lead to the advice to restart into it.
    void kernelImage(const std::string& release) const { write("boot/vmlinuz-" + release, "kernel"); }
    // On a real system build is a link to the installed headers; here a plain folder stands in its
    // place.
    void headers(const std::string& release = running) const {
        fs::create_directories(root / "lib/modules" / release / "build");
    }
    // A built module needs both its entry in modules.dep and the file that entry names. The
    // entry's path is relative to the release's folder, so the two have to agree.
    void built(const std::string& release = running, bool signedFile = false) const {
        write("lib/modules/" + release + "/modules.dep",
              "kernel/drivers/media/v4l2-core/videodev.ko: kernel/drivers/media/mc/mc.ko\n"
              "updates/dkms/v4l2loopback.ko: kernel/drivers/media/v4l2-core/videodev.ko\n");
        // The literal is split after \x7f because a hex escape takes all hex digits that follow,
        // and the E of ELF is one. A signed module ends with the kernel's marker line, so the
        // signature text has to come last in the file.
        write("lib/modules/" + release + "/updates/dkms/v4l2loopback.ko",
              std::string("\x7f"
                          "ELF module") +
                  (signedFile ? "signature~Module signature appended~\n" : ""));
    }
    void secureBoot(bool on) const {
        // A file in efivars starts with four attribute bytes, and the variable's value follows as
        // the fifth. The length 4 is given explicitly, since the string would otherwise end at its
        // first zero byte.
        write("sys/firmware/efi/efivars/SecureBoot-8be4df61-93ca-11d2-aa0d-e98c8a3b3b2b",
              std::string("\x06\0\0\0", 4) + char(on ? 1 : 0));
    }
    // The parameter is a list with one entry per device in the order of the module's devices, not
    // by video number. With "1,0,..." the first device is exclusive and the second is not.
    void loaded(const std::string& exclusiveCaps = "Y,N,N,N,N,N,N,N") const {
        write("sys/module/v4l2loopback/version", "0.12.7\n");
        write("sys/module/v4l2loopback/parameters/exclusive_caps", exclusiveCaps + "\n");
    }
    // The label is what the check looks for; the number is free. The node in /dev is an ordinary
    // file, which is enough to be found and opened.
    void device(int number, const std::string& label) const {
        std::string name = "video" + std::to_string(number);
        write("sys/class/video4linux/" + name + "/name", label + "\n");
        write("sys/class/video4linux/" + name + "/max_openers", "10\n");
        write("dev/" + name, "");
    }
    // Makes a process that has the device open, as /proc shows it: its name in comm and a link in
    // fd to the device node. No such process has to exist. Creating a link that is already there
    // throws, so each pid can be used once per system.
    void holder(int pid, const std::string& command, int number = 10) const {
        write("proc/" + std::to_string(pid) + "/comm", command + "\n");
        fs::create_directories(root / "proc" / std::to_string(pid) / "fd");
        fs::create_symlink(root / "dev" / ("video" + std::to_string(number)),
                           root / "proc" / std::to_string(pid) / "fd/7");
        // An unrelated descriptor of the same process.
        fs::create_symlink("/dev/null", root / "proc" / std::to_string(pid) / "fd/0");
    }
    std::string path(const fs::path& relative) const { return (root / relative).string(); }

    // The whole working chain: module built, loaded with "Phone Webcam", service writing to it.
    void working() const {
        // The comma operator runs the steps from left to right. Tests for a broken link use the
        // same steps and leave out or change one.
        dkms(), headers(), built(), loaded(), device(10, "Phone Webcam"), holder(4242, "tavlo-camera");
    }

    // Reads the tree anew on each call, so files written afterwards don't reach facts already
    // returned. The service's state comes from the caller and replaces whatever the reading left
    // there.
    SetupFacts facts(Service service = Service::answering) const {
        SetupFacts facts = SetupFacts::read(tree);
        facts.service = service;
        return facts;
    }

    // Public so that a case can also take something away, such as pkexec or apt-cache.
    fs::path root;
    SystemTree tree;
    // Shared by all instances, since a test may hold two or three systems at once and each needs
    // its own folder.
    static inline int next = 0;
};

// The list must not be empty, and the reference is valid only as long as the list it points into.
const SetupFinding& lastOf(const std::vector<SetupFinding>& findings) {
    return findings.back();
}

// The cases follow the order of the chain, each with the earlier links intact. An empty what
// leaves the sentence unchecked and compares just the fix.
TEST(SetupCheck, EachBrokenLinkIsNamedWithItsFix) {
    struct Case {
        const char* name;
        std::function<void(const FakeSystem&)> arrange;
        Service service;
        Link link; // the first broken link
        std::string what;
        std::string fix;
        // True where restarting is itself the remedy. Fixes that need an installation or a key
        // first keep it false, although their text mentions a restart too.
        bool restart = false;
    };
    const std::string reload = SetupCheck::reloadCommand;
    const Case cases[] = {
        {"nothing installed", [](const FakeSystem&) {}, Service::answering, Link::modulePackage,
         "The camera module v4l2loopback is not installed.", "sudo apt install v4l2loopback-dkms"},
        {"package installed, headers missing", [](const FakeSystem& s) { s.dkms(); }, Service::answering,
         Link::moduleBuilt,
         "The camera module cannot be built for the running kernel 6.1.0-18-amd64: its headers are missing.",
         "sudo apt install linux-headers-6.1.0-18-amd64"},
        {"built for a newer kernel only (a kernel update)",
         [](const FakeSystem& s) {
             // The kernel image makes the difference: the newer kernel can be booted, so a restart
             // is enough. The next case has the same module and headers without an image and has
             // to install headers for the running kernel instead.
             s.dkms(), s.headers("6.1.0-20-amd64"), s.built("6.1.0-20-amd64"),
                 s.kernelImage("6.1.0-20-amd64");
         },
         Service::answering, Link::moduleBuilt,
         "The camera module is built for kernel 6.1.0-20-amd64, not for the running 6.1.0-18-amd64.",
         "restart the computer into kernel 6.1.0-20-amd64.", true},
        {"built only for a kernel whose headers alone are installed",
         [](const FakeSystem& s) { s.dkms(), s.headers("6.1.0-61-amd64"), s.built("6.1.0-61-amd64"); },
         Service::answering, Link::moduleBuilt,
         "The camera module cannot be built for the running kernel 6.1.0-18-amd64: its headers are missing.",
         "sudo apt install linux-headers-6.1.0-18-amd64"},
        {"a running kernel Debian has no headers for, and Debian's kernel in apt",
         [](const FakeSystem& s) {
             s.dkms(), s.headers("6.1.0-61-amd64"), s.built("6.1.0-61-amd64");
             // This replaces the default list, so the running kernel's headers become unknown to
             // apt. The meta packages of both architectures are known, and the fix must still pick
             // the one for the machine the test was built for.
             s.apt({"linux-image-amd64", "linux-headers-amd64", "linux-image-arm64", "linux-headers-arm64"});
         },
         Service::answering, Link::moduleBuilt,
         "The camera module cannot be built for the running kernel 6.1.0-18-amd64: Debian has no headers "
         "package for it (linux-headers-6.1.0-18-amd64).",
         debianKernel
             ? "sudo apt install linux-image-" + std::string(debianKernel) + " linux-headers-" +
                   debianKernel + ", then restart the computer into the new kernel"
             : "install a Debian kernel with its headers package, then restart the computer into it"},
        {"a running kernel Debian has no headers for, and no Debian kernel in apt",
         [](const FakeSystem& s) { s.dkms(), s.apt({}); }, Service::answering, Link::moduleBuilt, "",
         "install a Debian kernel with its headers package, then restart the computer into it"},
        {"apt cannot be asked",
         [](const FakeSystem& s) { s.dkms(), fs::remove(s.root / "usr/bin/apt-cache"); }, Service::answering,
         Link::moduleBuilt, "", "sudo apt install linux-headers-6.1.0-18-amd64"},
        {"DKMS build failed",
         [](const FakeSystem& s) {
             // A build log without a built module marks a failed build, which calls for a new
             // install of this one version. Without the log, as in the next case, the module was
             // never built and autoinstall is advised.
             s.dkms(), s.headers(), s.write("var/lib/dkms/v4l2loopback/0.12.7/build/make.log", "error\n");
         },
         Service::answering, Link::moduleBuilt, "",
         "sudo dkms install v4l2loopback/0.12.7 -k 6.1.0-18-amd64"},
        {"headers present, never built", [](const FakeSystem& s) { s.dkms(), s.headers(); },
         Service::answering, Link::moduleBuilt,
         "The camera module is not built for the running kernel 6.1.0-18-amd64.",
         "sudo dkms autoinstall -k 6.1.0-18-amd64"},
        {"Secure Boot and an unsigned module",
         [](const FakeSystem& s) { s.dkms(), s.headers(), s.built(), s.secureBoot(true); },
         Service::answering, Link::moduleSigned,
         "Secure Boot is on and the camera module is not signed, so the kernel refuses it.",
         "sudo mokutil --import /var/lib/dkms/mok.pub, restart to enroll the key, then sudo dpkg-reconfigure "
         "v4l2loopback-dkms"},
        {"Secure Boot and a signed module, not loaded",
         [](const FakeSystem& s) { s.dkms(), s.headers(), s.built(running, true), s.secureBoot(true); },
         Service::answering, Link::moduleLoaded, "The camera module is installed but not loaded.",
         std::string(SetupCheck::loadCommand) + " (or click Load the camera module in Tavlo)"},
        {"not loaded, and no pkexec for the approval button",
         [](const FakeSystem& s) { s.dkms(), s.headers(), s.built(), fs::remove(s.root / "usr/bin/pkexec"); },
         Service::answering, Link::moduleLoaded, "",
         std::string(SetupCheck::loadCommand) + " (Tavlo's button needs pkexec: sudo apt install pkexec)"},
        {"Secure Boot off and an unsigned module, not loaded",
         [](const FakeSystem& s) { s.dkms(), s.headers(), s.built(), s.secureBoot(false); },
         Service::answering, Link::moduleLoaded, "",
         std::string(SetupCheck::loadCommand) + " (or click Load the camera module in Tavlo)"},
        {"loaded by another program without our device",
         [](const FakeSystem& s) {
             // Module loaded, but the only device has another label. The message has to quote the
             // labels it found, and the reload comes with the condition that no program uses those
             // devices.
             s.dkms(), s.headers(), s.built(), s.loaded(), s.device(4, "OBS Virtual Camera");
         },
         Service::answering, Link::device,
         "The camera module was loaded without a \"Phone Webcam\" device (its devices: \"OBS Virtual "
         "Camera\"), probably by another program.",
         "when no program uses those devices: " + reload},
        {"our device without exclusive_caps",
         [](const FakeSystem& s) {
             // One device and N in its place of the list; the parameter appears as Y or N here and
             // as 1 or 0 in the next case, and both forms have to be understood.
             s.dkms(), s.headers(), s.built(), s.loaded("N,N,N,N,N,N,N,N"), s.device(10, "Phone Webcam");
         },
         Service::answering, Link::exclusiveCaps,
         "\"Phone Webcam\" was loaded with exclusive_caps=0, so browsers skip it.", reload},
        {"our device second of two, only the first exclusive",
         [](const FakeSystem& s) {
             // video2 comes first and takes the 1, so video10 gets the second entry, 0. A check
             // that read just the first entry would wrongly accept it.
             s.dkms(), s.headers(), s.built(), s.loaded("1,0,0,0,0,0,0,0"), s.device(2, "Other");
             s.device(10, "Phone Webcam");
         },
         Service::answering, Link::exclusiveCaps, "", reload},
        {"service not running",
         [](const FakeSystem& s) {
             s.dkms(), s.headers(), s.built(), s.loaded(), s.device(10, "Phone Webcam");
         },
         Service::notRunning, Link::service, "The camera service tavlo-camera is not running.",
         "systemctl --user start tavlo-camera (or open Tavlo)"},
        {"service not answering",
         [](const FakeSystem& s) {
             s.dkms(), s.headers(), s.built(), s.loaded(), s.device(10, "Phone Webcam");
         },
         Service::notAnswering, Link::service, "The camera service tavlo-camera does not answer.",
         "systemctl --user restart tavlo-camera"},
        {"another program writes the device",
         [](const FakeSystem& s) {
             // The service answers, yet the process that has the device open is not the service,
             // so the fix names that program.
             s.dkms(), s.headers(), s.built(), s.loaded(), s.device(10, "Phone Webcam"),
                 s.holder(77, "ffmpeg");
         },
         Service::answering, Link::deviceWriter, "", "close ffmpeg, then run tavlo --check again"},
        {"nobody writes the device",
         [](const FakeSystem& s) {
             // No holder at all: the service runs but does not have the device open, and a restart
             // of the service is the remedy.
             s.dkms(), s.headers(), s.built(), s.loaded(), s.device(10, "Phone Webcam");
         },
         Service::answering, Link::deviceWriter, "", "systemctl --user restart tavlo-camera"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSystem system;
        // Set before the case's own steps, so that a case can turn Secure Boot on by writing the
        // same file again.
        system.secureBoot(false);
        c.arrange(system);
        std::vector<SetupFinding> findings = SetupCheck::walk(system.facts(c.service));
        const SetupFinding* broken = SetupCheck::firstBroken(findings);
        // This must be a fatal check, because the pointer is dereferenced below. A failure here
        // ends the test, so the remaining cases do not run.
        ASSERT_NE(broken, nullptr);
        // Addresses are compared, not contents: firstBroken returns a pointer into the list, which
        // must therefore stay unchanged while the pointer is used.
        EXPECT_EQ(broken, &lastOf(findings)) << "nothing is judged after the first broken link";
        EXPECT_EQ(broken->link, c.link);
        if (!c.what.empty()) {
            EXPECT_EQ(broken->what, c.what);
        }
        EXPECT_EQ(broken->fix, c.fix);
        EXPECT_EQ(broken->restart, c.restart);
        EXPECT_FALSE(SetupCheck::cameraVisible(findings));
        // Leaves out the last finding, the broken one. Writing i + 1 < size() instead of i <
        // size() - 1 avoids the wrap of an unsigned zero for an empty list.
        for (size_t i = 0; i + 1 < findings.size(); ++i)
            EXPECT_TRUE(findings[i].ok) << findings[i].what;
    }
}

// Checks the complete output, so a changed word, a missing link or a different order fails here.
TEST(SetupCheck, AWorkingChainListsEveryLinkAndCountsAsVisible) {
    FakeSystem system;
    system.working();
    system.holder(900, "chromium"); // a reader beside the service is fine
    SetupFacts facts = system.facts();
    EXPECT_EQ(facts.devicePath, system.path("dev/video10"));
    // The service's own process, 4242, is not in this list; it is reported through serviceHolds.
    // The list holds the other programs that have the device open.
    EXPECT_EQ(facts.holders, (std::vector<SetupFacts::Holder>{{900, "chromium"}}));
    EXPECT_TRUE(facts.serviceHolds);
    std::vector<SetupFinding> findings = SetupCheck::walk(facts);
    EXPECT_TRUE(SetupCheck::cameraVisible(findings));
    EXPECT_EQ(SetupCheck::firstBroken(findings), nullptr);
    const std::string device = system.path("dev/video10");
    EXPECT_EQ(SetupCheck::text(findings), "  ok    Camera module installed: v4l2loopback 0.12.7.\n"
                                          "  ok    Built for the running kernel.\n"
                                          "  ok    Camera module loaded.\n"
                                          "  ok    \"Phone Webcam\" is " +
                                              device +
                                              ".\n"
                                              "  ok    Loaded with exclusive_caps=1: browsers list it.\n"
                                              "  ok    You may open " +
                                              device +
                                              ".\n"
                                              "  ok    The camera service publishes \"Phone Webcam\".\n"
                                              "  ok    The camera service writes \"Phone Webcam\" to " +
                                              device +
                                              ".\n"
                                              "Video applications can choose \"Phone Webcam\".\n");
    // The short form for a report: three lines for the module, the outputs and the verdict.
    EXPECT_EQ(SetupCheck::diagnostics(facts, findings),
              (std::vector<std::string>{"Camera module: v4l2loopback 0.12.7, loaded",
                                        "Camera outputs: " + device, "Setup check: nothing wrong found"}));
}

// The module chain and PipeWire are judged separately. A broken module link ends the chain but not
// the walk, so a PipeWire finding can still follow it.
TEST(SetupCheck, PipeWireIsASecondWayToTheCamera) {
    FakeSystem system; // no module at all
    SetupFacts facts = system.facts();
    // Set by hand, as the fake folder contains nothing that stands for a PipeWire node.
    facts.pipewireNode = true;
    std::vector<SetupFinding> findings = SetupCheck::walk(facts);
    EXPECT_EQ(findings.back().link, Link::pipewire);
    EXPECT_TRUE(SetupCheck::cameraVisible(findings)) << "browsers see the PipeWire camera without a module";
    // Visible and broken can both be true: one asks whether any way to the camera works, the other
    // which link needs repair.
    EXPECT_EQ(SetupCheck::firstBroken(findings)->link, Link::modulePackage) << "the module is still reported";
    EXPECT_EQ(SetupCheck::text(findings),
              "  FAIL  The camera module v4l2loopback is not installed.\n"
              "        Fix: sudo apt install v4l2loopback-dkms\n"
              "  ok    PipeWire offers \"Phone Webcam\" to browsers and apps.\n"
              "Browsers and other PipeWire applications can choose \"Phone Webcam\"; programs that open "
              "/dev/video* cannot yet.\n");

    // The same facts without the node: with neither way left the camera is not visible, so the
    // result above came from PipeWire alone.
    facts.pipewireNode = false;
    EXPECT_FALSE(SetupCheck::cameraVisible(SetupCheck::walk(facts)));

    FakeSystem good;
    good.working();
    SetupFacts working = good.facts();
    working.pipewireNode = false;
    EXPECT_TRUE(SetupCheck::cameraVisible(SetupCheck::walk(working))) << "the loopback device is enough";
}

// With Service::notAsked the walk stops before the links that depend on the service, and their
// absence must not count as a fault.
TEST(SetupCheck, TheReportNamesTheModuleAndTheOutputsWithoutAskingTheService) {
    FakeSystem system;
    system.dkms(), system.headers(), system.built();
    SetupFacts facts = system.facts(Service::notAsked);
    std::vector<SetupFinding> findings = SetupCheck::walk(facts);
    // The broken link's sentence is reused as the verdict. "Not loaded" is also a state of its own
    // in the first line, apart from "not installed" below.
    EXPECT_EQ(
        SetupCheck::diagnostics(facts, findings),
        (std::vector<std::string>{"Camera module: v4l2loopback 0.12.7, not loaded", "Camera outputs: none",
                                  "Setup check: The camera module is installed but not loaded."}));

    FakeSystem empty;
    SetupFacts none = empty.facts(Service::notAsked);
    EXPECT_EQ(SetupCheck::diagnostics(none, SetupCheck::walk(none))[0], "Camera module: not installed");

    FakeSystem working;
    working.working();
    SetupFacts facts2 = working.facts(Service::notAsked);
    std::vector<SetupFinding> ok = SetupCheck::walk(facts2);
    // In working() the service does hold the device, but without its answer the last link judged
    // is the access to the device.
    EXPECT_EQ(ok.back().link, Link::deviceAccess) << "the service's links need the service";
}

// The real apt: a fix names only packages it knows, and a name is an argument, never shell text.
TEST(PackageIndex, AsksAptWhichPackagesExist) {
    // The shell's command -v finds out whether apt-cache is in the PATH; its output is discarded
    // so that it doesn't mix with the test's.
    if (std::system("command -v apt-cache >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no apt here";
    // This file would appear only if the package name below were run by a shell. The process id
    // keeps the name unique to this run.
    fs::path marker = fs::temp_directory_path() / ("tavlo-apt-" + std::to_string(getpid()));
    PackageIndex apt("apt-cache");
    struct Case {
        std::string package;
        // No value means that apt could not be asked, which differs from false, where apt answered
        // that it has no such package. The setup check relies on this: without an answer it still
        // suggests the headers package.
        std::optional<bool> known;
    };
    // The last two names show that a name is passed as one plain argument: the command
    // substitution is not carried out, and --version is looked up as a package instead of being
    // obeyed as an option, which would end with success.
    const Case cases[] = {
        {"bash", true}, // installed, so known even without package lists
        {"tavlo-no-such-package", false},
        {"$(touch " + marker.string() + ")", false},
        {"--version", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.package);
        EXPECT_EQ(apt.has(c.package), c.known);
    }
    EXPECT_FALSE(fs::exists(marker));
    // A program that does not exist and an empty program name both have to give no answer rather
    // than "unknown package".
    EXPECT_EQ(PackageIndex("/nonexistent/apt-cache").has("bash"), std::nullopt);
    EXPECT_EQ(PackageIndex("").has("bash"), std::nullopt);
}

// The signature marker is at the end of the uncompressed module, so it cannot be seen in a
// compressed file. Secure Boot is on here, which makes an unknown signature matter.
TEST(SetupCheck, CompressedModulesAreNotJudgedForTheirSignature) {
    FakeSystem system;
    system.dkms(), system.headers(), system.secureBoot(true);
    // Replaces what built() would have written: the entry ends in .ko.xz, and the file itself
    // holds just a few bytes, since it isn't unpacked.
    system.write("lib/modules/" + std::string(running) + "/modules.dep",
                 "updates/dkms/v4l2loopback.ko.xz:\n");
    system.write("lib/modules/" + std::string(running) + "/updates/dkms/v4l2loopback.ko.xz", "xz");
    SetupFacts facts = system.facts();
    // Unknown is a third state beside signed and unsigned. If it were read as unsigned, each
    // compressed module would be reported as refused by the kernel.
    EXPECT_FALSE(facts.moduleSigned.has_value());
    // The walk gets past the signature link and stops at the next real gap, the module that is not
    // loaded.
    EXPECT_EQ(SetupCheck::firstBroken(SetupCheck::walk(facts))->link, Link::moduleLoaded);
}

} // namespace
} // namespace tavlo
