#pragma once

#include <sys/types.h>

#include <string>

namespace tavlo::bench {

// Ends what a bench started once the bench ends, however it ends: normally, on SIGINT or SIGTERM, or
// killed. start() marks this process's environment (every child and grandchild inherits the mark),
// has the test programs' children killed when the thread that started them ends, and forks a small
// watcher that waits for this process to go. Then the watcher ends every process carrying the mark
// (SIGTERM, then SIGKILL), deletes the network namespaces and removes the temporary folders named
// "tavlo-...-<pid>[-...]" after this process, and exits.
class ChildReaper {
public:
    // Once, at the start of main, before any thread or child is made.
    static void start();

    // The environment entry (NAME=VALUE) that marks the children of the bench `pid`; for children
    // started with an environment of their own.
    static std::string mark(pid_t pid);
    static std::string mark();

    // Whether `name` (a namespace or folder name) is one of `pid`'s: it starts with "tavlo-" and holds
    // the pid as a whole dash-separated word.
    static bool namedAfter(const std::string& name, pid_t pid);

    // Whether `pid` is a process that still runs (neither gone nor a zombie waiting for its parent).
    static bool running(pid_t pid);

    // What the watcher does once the bench `pid` is gone; a test may call it directly.
    static void cleanUpAfter(pid_t pid);
};

} // namespace tavlo::bench
