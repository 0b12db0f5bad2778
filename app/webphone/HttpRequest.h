#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tavlo {

// The head of one HTTP/1.1 request, as far as the gateway uses it: the page's files and the WebSocket
// upgrade. Header names are lower case; a repeated header keeps its first value.
struct HttpRequest {
    // A browser's request for the page or its socket is well under a kilobyte; nobody unproven gets
    // to make the gateway hold more.
    static constexpr size_t maxHead = 2048;

    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;

    // The request head up to and including its empty line, or nothing when it is malformed: a request
    // line other than METHOD SP TARGET SP HTTP/1.x, control characters, a header line without a colon
    // or with white space before it, or a head longer than maxHead.
    static std::optional<HttpRequest> parse(std::string_view head);

    // The header's value, or empty.
    std::string header(const std::string& name) const;
    // Whether a comma-separated header holds `token`, ignoring case.
    bool headerHas(const std::string& name, std::string_view token) const;
    // The target without its query.
    std::string path() const;
};

} // namespace tavlo
