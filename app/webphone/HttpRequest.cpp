/*
 * Parses the head of an HTTP request into a method, a target and a header map, and answers
 * questions about them. parse checks the whole text first, then takes it apart line by line and
 * gives up at the first line that does not fit, so a caller gets a complete request or nothing.
 * Names are stored in lower case, and the lookups rely on that.
 */
#include "app/webphone/HttpRequest.h"

#include <algorithm>
#include <cctype>

namespace tavlo {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool isToken(std::string_view text) {
    if (text.empty())
        return false;
    return std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(char(c)) != std::string_view::npos;
    });
}

} // namespace

std::optional<HttpRequest> HttpRequest::parse(std::string_view head) {
    if (head.size() > maxHead || !head.ends_with("\r\n\r\n"))
        return std::nullopt;
    // The bytes are taken as unsigned, so those from 0x80 up are not mistaken for negative values
    // and pass this check.
    for (unsigned char c : head)
        if ((c < 0x20 && c != '\r' && c != '\n' && c != '\t') || c == 0x7F)
            return std::nullopt;
    // Dropping the final empty line leaves each remaining line with its own CRLF, so the loop ends
    // exactly when the text is used up. An empty line further up still reaches the loop and is
    // refused.
    head.remove_suffix(2);

    HttpRequest request;
    bool first = true;
    while (!head.empty()) {
        size_t end = head.find("\r\n");
        if (end == std::string_view::npos)
            return std::nullopt;
        std::string_view line = head.substr(0, end);
        head.remove_prefix(end + 2);
        // The search stops at a full CRLF, so a lone CR or LF would otherwise stay inside the
        // line.
        if (line.find_first_of("\r\n") != std::string_view::npos)
            return std::nullopt;
        if (first) {
            first = false;
            size_t a = line.find(' ');
            // Exactly two spaces are allowed. For "GET /a HTTP/1.1", a is 3 and b is 6, which
            // makes the target two characters long.
            size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
            if (b == std::string_view::npos || line.find(' ', b + 1) != std::string_view::npos)
                return std::nullopt;
            std::string_view method = line.substr(0, a), target = line.substr(a + 1, b - a - 1),
                             version = line.substr(b + 1);
            if (!isToken(method) || target.empty() || target.front() != '/' ||
                (version != "HTTP/1.1" && version != "HTTP/1.0"))
                return std::nullopt;
            request.method = method;
            request.target = target;
            continue;
        }
        size_t colon = line.find(':');
        // A space is not a token character, so this also refuses "Host :" and continuation lines
        // that start with white space.
        if (colon == std::string_view::npos || !isToken(line.substr(0, colon)))
            return std::nullopt;
        // emplace leaves an existing entry alone, which is how the first of several equal names is
        // kept.
        request.headers.emplace(lower(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
    }
    if (first)
        return std::nullopt;
    return request;
}

std::string HttpRequest::header(const std::string& name) const {
    // The match is exact, so name must be given in lower case: "host" can be found, "Host" cannot.
    auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
}

bool HttpRequest::headerHas(const std::string& name, std::string_view token) const {
    std::string value = lower(header(name));
    std::string wanted = lower(token);
    std::string_view rest = value;
    while (!rest.empty()) {
        size_t comma = rest.find(',');
        // Whole items are compared: "keep-alive, Upgrade" holds "upgrade", but "upgrade-x" does
        // not. Without a comma, substr takes all that is left.
        if (trim(rest.substr(0, comma)) == wanted)
            return true;
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    return false;
}

std::string HttpRequest::path() const {
    // Without a question mark, find gives npos and substr returns the whole target.
    return target.substr(0, target.find('?'));
}

} // namespace tavlo
