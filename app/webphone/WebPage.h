#pragma once

#include "TavloCore/Bytes.h"

#include <string_view>

namespace tavlo {

// The web phone page's files, built into the program from phone/web. The gateway serves these and
// nothing else: a path names one of them exactly or it is not found.
namespace WebPage {

struct File {
    std::string_view path;        // "/" for the page itself
    std::string_view contentType; // with its charset
    ByteView body;
};

const File* find(std::string_view path);

} // namespace WebPage

} // namespace tavlo
