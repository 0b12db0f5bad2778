// A request head from the network: a parsed request has a token method, a target that starts with
// "/", lower-case header names, and a path that is a prefix of its target.
#include "app/webphone/HttpRequest.h"

#include <cctype>
#include <cstdlib>

using namespace tavlo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view head(reinterpret_cast<const char*>(data), size);
    auto request = HttpRequest::parse(head);
    if (!request)
        return 0;
    if (request->method.empty() || request->target.empty() || request->target[0] != '/')
        std::abort();
    if (request->target.rfind(request->path(), 0) != 0)
        std::abort();
    for (const auto& [name, value] : request->headers) {
        for (char c : name)
            if (std::isupper(static_cast<unsigned char>(c)))
                std::abort();
        if (value.find('\r') != std::string::npos || value.find('\n') != std::string::npos)
            std::abort();
    }
    request->headerHas("connection", "upgrade");
    return 0;
}
