/*
 * Asks the kernel for a dump of its interfaces over a netlink socket and turns each link message
 * into a NetworkLink. list() sends one request and then receives datagrams that may hold several
 * messages each; parseLink reads the fixed part of a message and hands the attributes behind it to
 * a walker that calls back once per attribute. Headers are copied out with memcpy, so the buffer
 * needs no particular alignment. A failure part way through ends the loop, and the links gathered
 * so far are returned.
 */
#include "TavloCore/net/NetworkLinks.h"

#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tavlo::NetworkLinks {

namespace {

// The attributes of one netlink message part, walked with bounds checks on every length.
template <class Visit>
void attributes(const uint8_t* data, size_t length, Visit visit) {
    while (length >= sizeof(rtattr)) {
        rtattr attribute;
        std::memcpy(&attribute, data, sizeof attribute);
        if (attribute.rta_len < sizeof(rtattr) || attribute.rta_len > length)
            return;
        visit(attribute.rta_type, data + RTA_LENGTH(0), attribute.rta_len - RTA_LENGTH(0));
        // Attributes start on 4-byte boundaries, but rta_len counts only header and value: the
        // name "eth0" with its null has rta_len 4 + 5 = 9, and the next attribute starts 12 bytes
        // on. The last attribute may come without padding, so a step that reaches the end stops
        // the walk before the unsigned length could wrap.
        size_t step = RTA_ALIGN(attribute.rta_len);
        if (step >= length)
            return;
        data += step;
        length -= step;
    }
}

// Stops at the first null or at the end of the value, so an unterminated value is not read past
// its size.
std::string text(const uint8_t* data, size_t length) {
    size_t end = 0;
    while (end < length && data[end])
        ++end;
    return std::string(reinterpret_cast<const char*>(data), end);
}

// Needs at least sizeof(ifinfomsg) bytes, which list() checks before the call; with fewer, the
// length subtraction below would wrap to a huge value.
NetworkLink parseLink(const uint8_t* data, size_t length) {
    NetworkLink link;
    ifinfomsg info;
    std::memcpy(&info, data, sizeof info);
    link.flags = info.ifi_flags;
    link.type = info.ifi_type;
    attributes(data + NLMSG_ALIGN(sizeof info), length - NLMSG_ALIGN(sizeof info),
               [&](unsigned short type, const uint8_t* value, size_t size) {
                   if (type == IFLA_IFNAME)
                       link.name = text(value, size);
                   else if (type == IFLA_MASTER)
                       link.hasMaster = true;
                   else if (type == IFLA_LINKINFO)
                       attributes(value, size,
                                  [&](unsigned short inner, const uint8_t* kind, size_t kindSize) {
                                      if (inner == IFLA_INFO_KIND)
                                          link.kind = text(kind, kindSize);
                                  });
               });
    return link;
}

} // namespace

std::vector<NetworkLink> list() {
    std::vector<NetworkLink> links;
    int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return links;
    struct {
        nlmsghdr header;
        ifinfomsg info;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETLINK;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.info.ifi_family = AF_UNSPEC;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
        ::close(fd);
        return links;
    }
    std::vector<uint8_t> buffer(32768);
    bool done = false;
    while (!done) {
        // The kernel answers at once; the time-out only guards against a dump that never ends.
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, 2000) <= 0)
            break;
        ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        size_t left = size_t(got);
        const uint8_t* at = buffer.data();
        while (left >= sizeof(nlmsghdr)) {
            nlmsghdr header;
            std::memcpy(&header, at, sizeof header);
            if (header.nlmsg_len < sizeof header || header.nlmsg_len > left) {
                done = true;
                break;
            }
            // An error reply ends the dump just as the normal end marker does, and the caller gets
            // whatever was collected.
            if (header.nlmsg_type == NLMSG_DONE || header.nlmsg_type == NLMSG_ERROR) {
                done = true;
                break;
            }
            if (header.nlmsg_type == RTM_NEWLINK && header.nlmsg_len >= NLMSG_LENGTH(sizeof(ifinfomsg)))
                links.push_back(parseLink(at + NLMSG_HDRLEN, header.nlmsg_len - NLMSG_HDRLEN));
            size_t step = NLMSG_ALIGN(header.nlmsg_len);
            if (step >= left)
                break;
            at += step;
            left -= step;
        }
    }
    ::close(fd);
    return links;
}

} // namespace tavlo::NetworkLinks
