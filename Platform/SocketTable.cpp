#include "Platform/SocketTable.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "Platform/SocketAddress.h"

namespace platform {

namespace {

// The calling thread's netlink socket, kept while the thread lives: a lookup costs its request and its answer
// rather than a socket made and closed for each. Each request takes a fresh sequence number, and an answer to
// any other is passed over.
class NetlinkSocket {
public:
    static NetlinkSocket& ofThisThread() {
        thread_local NetlinkSocket socket;
        return socket;
    }
    ~NetlinkSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    NetlinkSocket(const NetlinkSocket&) = delete;
    NetlinkSocket& operator=(const NetlinkSocket&) = delete;
    // -1 when no socket can be made (it is tried again next time).
    int fd() {
        if (fd_ < 0) fd_ = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
        return fd_;
    }
    std::uint32_t nextSequence() { return ++sequence_; }

private:
    NetlinkSocket() = default;
    int fd_ = -1;
    std::uint32_t sequence_ = 0;
};

}  // namespace

std::optional<uid_t> SocketTable::ownerOfTcpSocket(const Bytes& localAddress, const Bytes& remoteAddress) {
    const auto local = IpSocketAddress::fromSockaddr(localAddress);
    const auto remote = IpSocketAddress::fromSockaddr(remoteAddress);
    if (!local || !remote || local->family != remote->family) return std::nullopt;

    struct Request {
        nlmsghdr header;
        inet_diag_req_v2 body;
    } request{};
    request.header.nlmsg_len = sizeof(request);
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST;  // no NLM_F_DUMP: the kernel looks the one socket up by its id
    auto& netlink = NetlinkSocket::ofThisThread();
    const auto sequence = netlink.nextSequence();
    request.header.nlmsg_seq = sequence;
    request.body.sdiag_family = static_cast<std::uint8_t>(local->family);
    request.body.sdiag_protocol = IPPROTO_TCP;
    request.body.idiag_states = ~0U;
    request.body.id.idiag_sport = htons(local->port);
    request.body.id.idiag_dport = htons(remote->port);
    std::memcpy(request.body.id.idiag_src, local->address.data(), sizeof(request.body.id.idiag_src));
    std::memcpy(request.body.id.idiag_dst, remote->address.data(), sizeof(request.body.id.idiag_dst));
    request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    const int fd = netlink.fd();
    if (fd < 0) return std::nullopt;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &request, sizeof(request), 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof(kernel)) !=
        static_cast<ssize_t>(sizeof(request))) {
        return std::nullopt;
    }

    // The kernel answers a lookup by id before sendto returns; a few datagrams bound the search for ours.
    // Left unset: only the bytes the kernel wrote are read.
    alignas(nlmsghdr) std::array<std::uint8_t, 8192> buffer;
    ssize_t received = 0;
    for (int datagram = 0; datagram < 4; ++datagram) {
        do {
            received = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        } while (received < 0 && errno == EINTR);
        if (received <= 0) return std::nullopt;
        const auto* first = reinterpret_cast<const nlmsghdr*>(buffer.data());
        if (NLMSG_OK(first, static_cast<unsigned int>(received)) && first->nlmsg_seq == sequence) break;
        received = 0;
    }
    if (received <= 0) return std::nullopt;

    auto length = static_cast<unsigned int>(received);
    for (auto* message = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(message, length);
         message = NLMSG_NEXT(message, length)) {
        if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY) return std::nullopt;  // NLMSG_ERROR: no such socket
        if (message->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return std::nullopt;
        inet_diag_msg answer{};
        std::memcpy(&answer, NLMSG_DATA(message), sizeof(answer));
        // The kernel's lookup is exact, but only an answer for the very four-tuple asked about decides.
        if (answer.id.idiag_sport != htons(local->port) || answer.id.idiag_dport != htons(remote->port) ||
            std::memcmp(answer.id.idiag_src, local->address.data(), sizeof(answer.id.idiag_src)) != 0 ||
            std::memcmp(answer.id.idiag_dst, remote->address.data(), sizeof(answer.id.idiag_dst)) != 0) {
            return std::nullopt;
        }
        return static_cast<uid_t>(answer.idiag_uid);
    }
    return std::nullopt;
}

}  // namespace platform
