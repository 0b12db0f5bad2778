#pragma once

#include <string>

namespace tavlo {

// Where a web phone stream's messages for the page go: the page's connection, which sends them on its
// own thread. post() never blocks and may be called from any thread.
class PageLink {
public:
    virtual ~PageLink() = default;
    virtual void post(std::string message) = 0;
};

} // namespace tavlo
