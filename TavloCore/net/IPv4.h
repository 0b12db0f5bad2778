#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sockaddr_in;

namespace tavlo {

// Addresses are host-order numbers whose most significant byte is the first dotted octet.

// The address of a dotted-decimal text, as inet_pton accepts it; nothing for anything else.
std::optional<uint32_t> ipv4(std::string_view text);

// The dotted-decimal text of an address.
std::string ipv4Text(uint32_t ip);

// Fills a socket address (family AF_INET, network byte order, zero padding).
sockaddr_in socketAddress(uint32_t ip, uint16_t port);

} // namespace tavlo
