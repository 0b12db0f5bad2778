#pragma once

#include <mutex>

namespace tavlo {

// A socket descriptor shared by the threads of one socket object.
//
// The number is read under the lock and used after the lock is released. If another thread closed it in
// that gap, the system could hand the same number to a new file and a read or write would reach the
// wrong one. So every system call that uses the number holds a Use; close() while Uses are alive shuts
// the socket down (which wakes their poll, read or write at once) and leaves the actual close to the
// last Use.
class SocketDescriptor {
public:
    explicit SocketDescriptor(int fd) : fd_(fd) {}
    ~SocketDescriptor() { close(); }
    SocketDescriptor(const SocketDescriptor&) = delete;
    SocketDescriptor& operator=(const SocketDescriptor&) = delete;

    class Use {
    public:
        ~Use();
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        int fd() const { return fd_; }

    private:
        friend class SocketDescriptor;
        Use(SocketDescriptor& owner, int fd) : owner_(owner), fd_(fd) {}
        SocketDescriptor& owner_;
        int fd_;
    };

    // A Use of the open descriptor; throws SocketError closed once close() has been called.
    Use use();

    bool isOpen();

    // Runs `call(fd)` under the lock when the descriptor is open: for short calls such as setsockopt.
    template <class Call>
    void withOpen(Call call) {
        std::lock_guard guard(lock_);
        if (fd_ >= 0)
            call(fd_);
    }

    // shutdown(fd, SHUT_RDWR) when open; the descriptor stays valid.
    void shutdown();

    // Marks the descriptor closed (never valid again) and closes it now or when the last Use ends.
    void close();

private:
    void release();

    std::mutex lock_;
    int fd_;           // guarded by lock_; -1 once closed
    int users_ = 0;    // guarded by lock_: Uses alive
    int closing_ = -1; // guarded by lock_: a closed descriptor whose close waits for its Uses
};

} // namespace tavlo
