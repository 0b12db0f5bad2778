#pragma once

#include "TavloCore/net/NetworkLink.h"

#include <vector>

namespace tavlo {

// This thread's network namespace's links, read over rtnetlink; empty when the kernel does not answer.
namespace NetworkLinks {

std::vector<NetworkLink> list();

} // namespace NetworkLinks

} // namespace tavlo
