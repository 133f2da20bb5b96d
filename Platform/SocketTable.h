#pragma once

#include <sys/types.h>

#include <optional>

#include "Platform/Bytes.h"

namespace platform {

// The kernel's table of TCP sockets (NETLINK_SOCK_DIAG), for telling which user owns the other end of a local
// connection.
class SocketTable {
public:
    // The owner of the TCP socket whose own address is localAddress and whose peer is remoteAddress (both
    // sockaddr_in or sockaddr_in6 bytes of one family), found by that exact four-tuple. Nothing when the
    // addresses are not IP addresses of one family, when no such socket exists in this network namespace, or
    // when the kernel cannot be asked.
    static std::optional<uid_t> ownerOfTcpSocket(const Bytes& localAddress, const Bytes& remoteAddress);
};

}  // namespace platform
