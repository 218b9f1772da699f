/*
 * Turns the board's configured address into a bound, listening TCP socket, tells who is on the far
 * end of an accepted socket, and sorts accept errors into those worth a pause. The Acceptor
 * template in acceptor.h calls open_listener once when it starts listening, and out_of_descriptors
 * each time an accept fails. numeric_address is the only way from text to socket address, so no
 * host name is ever looked up.
 */
#include "net/acceptor.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace bbs {

namespace {

// The address as a socket address, when it is an IPv4 address in dotted
// quads or an IPv6 one (a scope, "%eth0", included).
bool numeric_address(const std::string &address, unsigned short port, sockaddr_storage &out, socklen_t &size) {
    // IPv4 is tried first. inet_pton takes only the full dotted-quad form, so "127.1" fails here,
    // and it fails the numeric IPv6 parse below too.
    sockaddr_in v4{};
    if (::inet_pton(AF_INET, address.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        std::memcpy(&out, &v4, sizeof v4);
        size = sizeof v4;
        return true;
    }
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    // AI_NUMERICHOST keeps getaddrinfo from resolving names, so "localhost" is refused with the
    // ADDRESS= message. An empty address is refused before getaddrinfo is called.
    if (address.empty() || getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return false;
    // Only the first result is used, and the list is freed once it has been copied out.
    std::memcpy(&out, found->ai_addr, found->ai_addrlen);
    size = found->ai_addrlen;
    freeaddrinfo(found);
    return true;
}

}  // namespace

int open_listener(const std::string &address, int port, const std::string &way, std::string &error, bool &v6) {
    sockaddr_storage where{};
    socklen_t size = 0;
    if (!numeric_address(address, static_cast<unsigned short>(port), where, size)) {
        error = "ADDRESS=" + address + " is not an IP address";
        return -1;
    }
    v6 = where.ss_family == AF_INET6;
    // The socket family follows the parsed address. `v6` was set just above so that Acceptor can
    // assign the descriptor with the matching protocol.
    int fd = ::socket(where.ss_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    int on = 1;
    // The steps short-circuit, so each one runs only if the one before succeeded. SO_REUSEADDR
    // lets a restarted host bind while old connections sit in TIME_WAIT, but a second live
    // listener on the same port still fails with EADDRINUSE.
    bool ok = fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
              ::bind(fd, reinterpret_cast<const sockaddr *>(&where), size) == 0 && ::listen(fd, SOMAXCONN) == 0;
    if (!ok) {
        // errno is saved before close, which could overwrite it.
        int why = errno;
        if (fd >= 0) ::close(fd);
        error = "cannot listen" + (way.empty() ? std::string() : " for " + way) + " on " + address + ":" +
                std::to_string(port) + ": " + std::strerror(why);
        return -1;
    }
    return fd;
}

Caller caller_of(int fd) {
    sockaddr_storage where{};
    socklen_t size = sizeof where;
    char text[INET6_ADDRSTRLEN] = "";
    int port = 0;
    // If the peer's address cannot be had, the caller has an empty address and "?" for the
    // console.
    if (::getpeername(fd, reinterpret_cast<sockaddr *>(&where), &size) != 0) return {"", "?"};
    if (where.ss_family == AF_INET) {
        const auto *v4 = reinterpret_cast<const sockaddr_in *>(&where);
        ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        port = ntohs(v4->sin_port);
    } else if (where.ss_family == AF_INET6) {
        const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(&where);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        port = ntohs(v6->sin6_port);
    } else {
        return {"", "?"};
    }
    return {text, std::string(text) + ":" + std::to_string(port)};
}

bool out_of_descriptors(int error) {
    // Memory shortages count as well as the per-process and system-wide descriptor limits.
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

}  // namespace bbs
