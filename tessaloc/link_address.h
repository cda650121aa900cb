// Parsing of the link address text ("tcp:HOST:PORT" or "unix:PATH"), shared by the
// link library and its clients. Header-only so that the library links nothing of ours.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fs/private_folder.h"

namespace tessaloc {

// The folder of the default link socket: "olvane" in the user's runtime folder, or without one
// the user's own socket folder (see platform::SocketFolder).
inline std::string DefaultLinkFolder() { return platform::SocketFolder(platform::SocketKind::Program); }

// A Unix socket reachable only by the user's own programs; TCP only when asked for.
inline std::string DefaultLinkAddress() { return "unix:" + DefaultLinkFolder() + "/link"; }

// $TESSALOC_LINK when set, else the default.
inline std::string ConfiguredLinkAddress() {
    const char* env = std::getenv("TESSALOC_LINK");
    return env && *env ? std::string(env) : DefaultLinkAddress();
}

struct LinkAddress {
    enum class Kind { Tcp, Unix } kind = Kind::Tcp;
    in_addr_t host = 0;  // network byte order, always a loopback address
    uint16_t port = 0;
    std::string path;
};

// The link has no authentication and can write controller memory, so only a
// loopback host or a Unix socket is accepted.
inline std::optional<LinkAddress> ParseLinkAddress(std::string_view text, std::string* error = nullptr) {
    auto fail = [&](const char* why) -> std::optional<LinkAddress> {
        if (error) *error = why;
        return std::nullopt;
    };
    LinkAddress a;
    if (text.substr(0, 5) == "unix:") {
        a.kind = LinkAddress::Kind::Unix;
        a.path = std::string(text.substr(5));
        if (a.path.empty()) return fail("empty socket path");
        if (a.path.find('\0') != std::string::npos || a.path.size() >= sizeof(sockaddr_un{}.sun_path))
            return fail("socket path too long");
        return a;
    }
    if (text.substr(0, 4) != "tcp:") return fail("address must start with tcp: or unix:");
    std::string_view rest = text.substr(4);
    const size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) return fail("missing port");
    std::string host(rest.substr(0, colon));
    const std::string_view portText = rest.substr(colon + 1);
    if (portText.empty() || portText.size() > 5) return fail("bad port");
    uint32_t port = 0;
    for (char c : portText) {
        if (c < '0' || c > '9') return fail("bad port");
        port = port * 10 + uint32_t(c - '0');
    }
    if (port > 65535) return fail("bad port");
    if (host == "localhost") host = "127.0.0.1";
    in_addr addr{};
    if (inet_pton(AF_INET, host.c_str(), &addr) != 1) return fail("host must be an IPv4 loopback address");
    if ((ntohl(addr.s_addr) >> 24) != 127) return fail("host must be a loopback address");
    a.host = addr.s_addr;
    a.port = uint16_t(port);
    return a;
}

}  // namespace tessaloc
