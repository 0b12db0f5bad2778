/*
 * Turns the facts into a list of findings, and that list into the visibility verdict, the printed
 * text and the problem report's lines. walkModule appends the kernel and device links and returns
 * at the first broken one. walk goes on to the service and writer links only while the last
 * finding holds, and adds PipeWire whatever came before. The remaining functions rely on that
 * order: a finding for a later loopback link exists only when the earlier ones held. No function
 * here touches the system, so the same facts give the same findings.
 */
#include "app/check/SetupCheck.h"

#include <algorithm>

namespace tavlo::SetupCheck {

namespace {

using Link = SetupFinding::Link;
using Service = SetupFacts::Service;

// The fix stays empty, which is how text() and SetupFinding::sentence() know to print no fix.
SetupFinding good(Link link, std::string what) {
    return SetupFinding{link, true, std::move(what), {}};
}

// Pass restart as true only when a restart alone is enough; a fix that first needs another command
// leaves it false, even when its text mentions restarting.
SetupFinding broken(Link link, std::string what, std::string fix, bool restart = false) {
    return SetupFinding{link, false, std::move(what), std::move(fix), restart};
}

// Labels A and B come out as "A", "B" with their quotes. Each item adds at least two quote
// characters, so testing text.empty() places the comma correctly even after an empty label. An
// empty list gives an empty string, which the caller replaces with "none".
std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : ", ") + ("\"" + item + "\"");
    return text;
}

// The loaded version wins because it is the code the kernel is running, which may differ from what
// DKMS holds. When both are empty, the bare module name is used.
std::string version(const SetupFacts& facts) {
    const std::string& v = facts.loadedVersion.empty() ? facts.dkmsVersion : facts.loadedVersion;
    return v.empty() ? "v4l2loopback" : "v4l2loopback " + v;
}

// The kernel links, each judged only when the ones before it hold.
void walkModule(const SetupFacts& facts, std::vector<SetupFinding>& out) {
    // Both the release and the list come from the facts, so the comparison is an exact match on
    // the full release string.
    const std::string& running = facts.kernelRelease;
    bool forRunning = std::find(facts.moduleKernels.begin(), facts.moduleKernels.end(), running) !=
                      facts.moduleKernels.end();

    // Any one trace counts as installed: a module in memory, a kernel that lists it, or a version
    // held by DKMS. So a module put in by hand, without DKMS, still passes this link.
    if (!facts.loaded && facts.moduleKernels.empty() && facts.dkmsVersion.empty()) {
        out.push_back(broken(Link::modulePackage, "The camera module v4l2loopback is not installed.",
                             "sudo apt install v4l2loopback-dkms"));
        return;
    }
    out.push_back(good(Link::modulePackage, "Camera module installed: " + version(facts) + "."));

    // A loaded module has proved that it fits the running kernel, so it skips this block even when
    // no modules.dep lists it. The branches inside run from the most specific cause to the least,
    // and their order matters: the three headers cases must be ruled out before a DKMS build can
    // be suggested.
    if (!facts.loaded && !forRunning) {
        // After a kernel update the module is built for the new kernel, which runs after a restart;
        // a kernel whose headers came in alone (pulled in for DKMS) has nothing to restart into.
        const std::vector<std::string>& bootable = facts.bootableKernels;
        // The running kernel has no module here, so the bootable kernels, a subset of those with
        // one, are all other kernels. The emptiness test also guards the back() calls below. With
        // 6.1 running without headers and 6.5 bootable with the module, the fix is a restart into
        // 6.5.
        if (!facts.headersInstalled && !bootable.empty()) {
            out.push_back(broken(Link::moduleBuilt,
                                 "The camera module is built for kernel " + bootable.back() +
                                     ", not for the running " + running + ".",
                                 "restart the computer into kernel " + bootable.back() + ".", true));
        } else if (!facts.headersInstalled && facts.headersPackage == false) {
            // Reached only when apt answered that the package does not exist. An unknown answer
            // does not equal false and falls to the next branch, which suggests installing the
            // headers.
            out.push_back(broken(
                Link::moduleBuilt,
                "The camera module cannot be built for the running kernel " + running +
                    ": Debian has no headers package for it (" + SetupFacts::headersPackageOf(running) + ").",
                facts.debianKernelPackages.empty()
                    ? "install a Debian kernel with its headers package, then restart the computer into it"
                    : "sudo apt install " + facts.debianKernelPackages +
                          ", then restart the computer into the new kernel"));
        } else if (!facts.headersInstalled) {
            out.push_back(broken(Link::moduleBuilt,
                                 "The camera module cannot be built for the running kernel " + running +
                                     ": its headers are missing.",
                                 "sudo apt install " + SetupFacts::headersPackageOf(running)));
        } else if (!facts.dkmsFailedLog.empty()) {
            // With headers present, a leftover build log means that DKMS tried and left no module,
            // so the message points to the log and the fix names the exact version and kernel.
            out.push_back(broken(Link::moduleBuilt,
                                 "DKMS could not build the camera module for kernel " + running + " (see " +
                                     facts.dkmsFailedLog + ").",
                                 "sudo dkms install v4l2loopback/" + facts.dkmsVersion + " -k " + running));
        } else {
            out.push_back(broken(Link::moduleBuilt,
                                 "The camera module is not built for the running kernel " + running + ".",
                                 "sudo dkms autoinstall -k " + running));
        }
        // Signing, loading and device access all depend on a module that fits this kernel, so
        // nothing further is judged.
        return;
    }
    out.push_back(good(Link::moduleBuilt, facts.loaded ? "Built for the running kernel."
                                                       : "Built for the running kernel " + running + "."));

    // Judged only before loading: a module already in memory has been accepted by the kernel.
    // Secure Boot being off skips the link, with no line for it.
    if (!facts.loaded && facts.secureBoot && facts.moduleSigned == false) {
        out.push_back(
            broken(Link::moduleSigned,
                   "Secure Boot is on and the camera module is not signed, so the kernel refuses it.",
                   "sudo mokutil --import /var/lib/dkms/mok.pub, restart to enroll the key, then "
                   "sudo dpkg-reconfigure v4l2loopback-dkms"));
        return;
    }
    if (facts.secureBoot)
        out.push_back(good(Link::moduleSigned, "Secure Boot is on and the camera module is signed."));

    if (!facts.loaded) {
        // Without pkexec, Tavlo's button has nothing to ask with: the command alone is the fix.
        out.push_back(broken(Link::moduleLoaded, "The camera module is installed but not loaded.",
                             std::string(loadCommand) + (facts.approvalPrompt
                                                             ? " (or click Load the camera module in Tavlo)"
                                                             : " (Tavlo's button needs pkexec: sudo apt "
                                                               "install pkexec)")));
        return;
    }
    out.push_back(good(Link::moduleLoaded, "Camera module loaded."));

    // The module is loaded but made no device with our label. Its labels are fixed by the load
    // parameters, so the fix unloads it and loads it again, which works only once no program uses
    // its devices.
    if (facts.devicePath.empty()) {
        std::string devices = facts.otherDevices.empty() ? "none" : joined(facts.otherDevices);
        out.push_back(broken(Link::device,
                             "The camera module was loaded without a \"Phone Webcam\" device (its devices: " +
                                 devices + "), probably by another program.",
                             "when no program uses those devices: " + std::string(reloadCommand)));
        return;
    }
    out.push_back(good(Link::device, "\"Phone Webcam\" is " + facts.devicePath + "."));

    // Comparing the optional with false matches a known "off" only; an unknown value neither
    // breaks the chain nor adds a line.
    if (facts.exclusiveCaps == false) {
        out.push_back(broken(Link::exclusiveCaps,
                             "\"Phone Webcam\" was loaded with exclusive_caps=0, so browsers skip it.",
                             std::string(reloadCommand)));
        return;
    }
    // This tests whether the optional holds a value, not the value itself. It can be read as "on"
    // only because a known false has returned just above, so keep the two tests in this order.
    if (facts.exclusiveCaps)
        out.push_back(good(Link::exclusiveCaps, "Loaded with exclusive_caps=1: browsers list it."));

    // The last link walkModule judges; when it holds, the last finding in the list is ok, and walk
    // reads that as a ready module.
    if (!facts.canOpen) {
        out.push_back(broken(Link::deviceAccess, "You may not open " + facts.devicePath + ".",
                             "sudo usermod -aG video $USER, then log out and back in"));
        return;
    }
    out.push_back(good(Link::deviceAccess, "You may open " + facts.devicePath + "."));
}

} // namespace

std::vector<SetupFinding> walk(const SetupFacts& facts) {
    std::vector<SetupFinding> out;
    walkModule(facts, out);
    // walkModule stops right after a broken link, so the last finding alone tells whether the
    // whole kernel part holds.
    bool moduleReady = !out.empty() && out.back().ok;

    // A caller that did not ask the service gets no service or writer line at all, rather than a
    // failure. The notAsked case in the switch is therefore never taken; it keeps the list of
    // enumerators complete.
    if (moduleReady && facts.service != Service::notAsked) {
        switch (facts.service) {
        case Service::notRunning:
            out.push_back(broken(Link::service, "The camera service tavlo-camera is not running.",
                                 "systemctl --user start tavlo-camera (or open Tavlo)"));
            // Clearing the flag skips the writer link below, since a service that is absent cannot
            // be blamed for not writing.
            moduleReady = false;
            break;
        case Service::notAnswering:
            out.push_back(broken(Link::service, "The camera service tavlo-camera does not answer.",
                                 "systemctl --user restart tavlo-camera"));
            moduleReady = false;
            break;
        case Service::noCamera:
            out.push_back(broken(Link::service, "The camera service does not publish \"Phone Webcam\".",
                                 "systemctl --user restart tavlo-camera"));
            moduleReady = false;
            break;
        case Service::answering:
        case Service::notAsked:
            out.push_back(good(Link::service, "The camera service publishes \"Phone Webcam\"."));
            break;
        }
        if (moduleReady) {
            // The service is tested before other holders because a video application reading the
            // camera also has the device open. Other holders are a problem only when the service
            // is not among those that have it open.
            if (facts.serviceHolds) {
                out.push_back(good(Link::deviceWriter, "The camera service writes \"Phone Webcam\" to " +
                                                           facts.devicePath + "."));
            } else if (!facts.holders.empty()) {
                // Only the first holder is named, even when there are several; after closing it, a
                // new check names the next.
                const SetupFacts::Holder& other = facts.holders.front();
                out.push_back(broken(Link::deviceWriter,
                                     "Another program, " + other.command + " (process " +
                                         std::to_string(other.pid) + "), holds " + facts.devicePath +
                                         ", so the camera service cannot write to it.",
                                     "close " + other.command + ", then run tavlo --check again"));
            } else {
                out.push_back(broken(Link::deviceWriter,
                                     "The camera service is not writing to " + facts.devicePath + ".",
                                     "systemctl --user restart tavlo-camera"));
            }
        }
    }

    // The outer test asks whether PipeWire's state is known and the dereference asks what it is,
    // so an unknown state adds no line. This sits outside the blocks above because PipeWire can
    // offer the camera even when the loopback chain is broken.
    if (facts.pipewireNode)
        out.push_back(*facts.pipewireNode
                          ? good(Link::pipewire, "PipeWire offers \"Phone Webcam\" to browsers and apps.")
                          : broken(Link::pipewire, "PipeWire has no \"Phone Webcam\" camera.",
                                   "systemctl --user start pipewire wireplumber && systemctl --user restart "
                                   "tavlo-camera (unless ~/.config/tavlo/camera.conf says pipewire = off)"));
    return out;
}

// The pointer refers into the caller's vector and is valid only while that vector lives unchanged.
const SetupFinding* firstBroken(const std::vector<SetupFinding>& findings) {
    for (const SetupFinding& finding : findings)
        if (!finding.ok)
            return &finding;
    return nullptr;
}

// A PipeWire finding that is ok settles the answer at once, and one that is broken is passed over,
// so it cannot spoil a working loopback device. Otherwise the writer link must be present and ok
// with no loopback link broken. An empty list, or one made without asking the service, is
// therefore not visible through loopback.
bool cameraVisible(const std::vector<SetupFinding>& findings) {
    bool loopback = false, loopbackBroken = false;
    for (const SetupFinding& finding : findings) {
        if (finding.link == Link::pipewire) {
            if (finding.ok)
                return true;
            continue;
        }
        loopbackBroken |= !finding.ok;
        loopback |= finding.link == Link::deviceWriter && finding.ok;
    }
    return loopback && !loopbackBroken;
}

std::string text(const std::vector<SetupFinding>& findings) {
    std::string out;
    for (const SetupFinding& finding : findings) {
        // Both prefixes are eight characters wide, so the sentences and the fix lines below them
        // line up.
        out += (finding.ok ? "  ok    " : "  FAIL  ") + finding.what + "\n";
        if (!finding.fix.empty())
            out += "        Fix: " + finding.fix + "\n";
    }
    // Looking at the writer link alone is enough, since walk adds it only after the earlier
    // loopback links held. This is kept apart from cameraVisible so that a camera seen only
    // through PipeWire gets its own, narrower verdict.
    bool loopback = std::any_of(findings.begin(), findings.end(),
                                [](const SetupFinding& f) { return f.link == Link::deviceWriter && f.ok; });
    if (loopback)
        out += "Video applications can choose \"Phone Webcam\".\n";
    else if (cameraVisible(findings))
        out += "Browsers and other PipeWire applications can choose \"Phone Webcam\"; programs that open "
               "/dev/video* cannot yet.\n";
    else
        out += "Video applications cannot see \"Phone Webcam\" yet.\n";
    return out;
}

// The first two lines come from the facts and the last from the findings, so an output is listed
// even when the walk stopped before reaching it.
std::vector<std::string> diagnostics(const SetupFacts& facts, const std::vector<SetupFinding>& findings) {
    std::vector<std::string> lines;
    std::string module = "Camera module: ";
    if (facts.loaded)
        module += version(facts) + ", loaded";
    else if (!facts.moduleKernels.empty() || !facts.dkmsVersion.empty())
        module += version(facts) + ", not loaded";
    else
        module += "not installed";
    lines.push_back(module);
    std::string outputs = "Camera outputs: ";
    std::vector<std::string> named;
    // The note appears only for a known "off"; an unknown setting leaves the path bare.
    if (!facts.devicePath.empty())
        named.push_back(facts.devicePath + (facts.exclusiveCaps == false ? " (exclusive_caps=0)" : ""));
    // Comparing with true leaves out both "not offered" and "not known".
    if (facts.pipewireNode == true)
        named.push_back("PipeWire");
    if (named.empty())
        outputs += "none";
    for (size_t i = 0; i < named.size(); ++i)
        outputs += (i ? ", " : "") + named[i];
    lines.push_back(outputs);
    const SetupFinding* first = firstBroken(findings);
    lines.push_back("Setup check: " + (first ? first->what : std::string("nothing wrong found")));
    return lines;
}

} // namespace tavlo::SetupCheck
