#include "NetworkIsolation.h"

#include <sched.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tavlo::test {

namespace {

const std::string isolation = []() -> std::string {
    if (::unshare(CLONE_NEWNET) != 0)
        return std::string("cannot make a network namespace: ") + std::strerror(errno);
    int status = std::system("ip link set lo up && ip link add tavlo0 type veth peer name tavlo1 && "
                             "ip addr add 10.254.0.1/24 dev tavlo0 && ip link set tavlo1 up && "
                             "ip link set tavlo0 up");
    return status == 0 ? "" : "cannot set up the namespace's interfaces with ip";
}();

} // namespace

const std::string& networkIsolation() {
    return isolation;
}

} // namespace tavlo::test

// GLib allocates a few blocks for good while the program loads, before main; the leak checker of
// sanitizer builds is told so, with whole stacks so that it can tell those from any other.
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}
extern "C" const char* __lsan_default_suppressions() {
    return "leak:_dl_init\n";
}
// GLib and GStreamer synchronise through their own atomics and futexes, invisible to the race checker
// of sanitizer builds (the libraries are not built with it), which would report every object they hand
// between threads, ours included; so would DTLS and SRTP, whose state GStreamer hands between threads.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libglib-2.0.so\n"
           "race:libgobject-2.0.so\n"
           "race:libgio-2.0.so\n"
           "race:libgstreamer-1.0.so\n"
           "race:libgstbase-1.0.so\n"
           "race:libgstrtp-1.0.so\n"
           "race:libgstwebrtc-1.0.so\n"
           "race:/gstreamer-1.0/\n"
           "race:libnice.so\n"
           "race:libssl.so\n"
           "race:libcrypto.so\n"
           "race:libsrtp2.so\n"
           "race:libnspr4.so\n"
           "race:libffi.so\n"
           "deadlock:libglib-2.0.so\n";
}
