#include "TavloCore/net/IPv4.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace tavlo {

std::optional<uint32_t> ipv4(std::string_view text) {
    std::string terminated(text);
    if (terminated.size() != std::strlen(terminated.c_str()))
        return std::nullopt; // an embedded NUL would cut the text short
    in_addr address{};
    if (inet_pton(AF_INET, terminated.c_str(), &address) != 1)
        return std::nullopt;
    return ntohl(address.s_addr);
}

std::string ipv4Text(uint32_t ip) {
    return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 0xFF) + "." +
           std::to_string((ip >> 8) & 0xFF) + "." + std::to_string(ip & 0xFF);
}

sockaddr_in socketAddress(uint32_t ip, uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(ip);
    return address;
}

} // namespace tavlo
