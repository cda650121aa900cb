// libFuzzer target: any bytes as the stream one link connection receives.
// Byte 0 chooses how the stream is cut into reads; the rest is the stream. The framing must give
// the same messages however the stream is cut, and a real link must answer exactly the requests
// framed before the first bad header, then close the connection.
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>
#include <thread>
#include <vector>

#include "tessaloc/link_client.h"
#include "tessaloc/link_framing.h"
#include "tessaloc/link_server.h"

namespace {

using tessaloc::FrameReader;

struct Walk {
    std::vector<std::pair<uint8_t, size_t>> messages;  // kind, offset of the payload
    size_t requests = 0;
};

// The framing written out plainly over the whole stream.
Walk Reference(std::span<const uint8_t> s) {
    Walk w;
    size_t at = 0;
    while (s.size() - at >= 4) {
        const uint8_t kind = s[at];
        const size_t len = size_t(s[at + 2]) | size_t(s[at + 3]) << 8;
        const bool ok = s[at + 1] == 1 && ((kind == 1 && len == 278) || (kind == 3 && len == 2));
        if (!ok || s.size() - at - 4 < len) break;
        w.messages.emplace_back(kind, at + 4);
        w.requests += kind == 1;
        at += 4 + len;
    }
    return w;
}

void CheckChunked(uint8_t cut, std::span<const uint8_t> s, const Walk& expected) {
    FrameReader r;
    size_t fed = 0, seen = 0;
    uint32_t state = cut | 1u;
    for (;;) {
        tessaloc::Frame f;
        FrameReader::Status st = FrameReader::Status::NeedMore;
        // Sometimes leave messages waiting, as the link does when a client's queue is full.
        const bool hold = (state & 7) == 0 && !r.Full();
        while (!hold && (st = r.Next(f)) == FrameReader::Status::Message) {
            if (seen >= expected.messages.size()) std::abort();
            const auto [kind, offset] = expected.messages[seen++];
            if (f.kind != kind || std::memcmp(f.payload.data(), s.data() + offset, f.payload.size()) != 0)
                std::abort();
        }
        // The link reads nothing more after a bad header.
        if (st == FrameReader::Status::Bad || fed == s.size()) break;
        state = state * 1103515245u + 12345u;
        const std::span<uint8_t> space = r.Space();
        if (space.empty()) continue;
        const size_t n = std::min({space.size(), s.size() - fed, size_t(1 + (state >> 16) % 600)});
        std::memcpy(space.data(), s.data() + fed, n);
        r.Received(n);
        fed += n;
    }
    tessaloc::Frame f;
    while (r.Next(f) == FrameReader::Status::Message) ++seen;
    if (seen != expected.messages.size()) std::abort();
}

struct Server {
    Server() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "linkfuzzXXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        dir = tmpl;
        if (!link.Open("unix:" + dir + "/link", false)) std::abort();
        answer = std::thread([this] {
            tessaloc::PacketBytes p{};
            while (!stop)
                if (link.GetRequest(p.data())) link.SendReply(p.data());
        });
    }
    ~Server() {
        stop = true;
        link.Wake();
        answer.join();
        link.Close();
        std::filesystem::remove_all(dir);
    }
    std::string dir;
    tessaloc::LinkServer link;
    std::atomic<bool> stop{false};
    std::thread answer;
};

void CheckServed(std::span<const uint8_t> s, const Walk& expected) {
    static Server server;
    tessaloc::LinkClient c;
    if (!c.Connect(*tessaloc::ParseLinkAddress(server.link.BoundAddress()))) std::abort();
    if (!c.SendRaw(s)) std::abort();
    c.ShutdownSend();
    size_t replies = 0;
    for (;;) {
        tessaloc::PacketBytes r{};
        const auto got = c.ReadReply(r, 10000);
        if (got == tessaloc::LinkClient::Result::Closed) break;
        if (got != tessaloc::LinkClient::Result::Reply) std::abort();
        ++replies;
    }
    if (replies != expected.requests) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1 || size > 16384) return 0;
    const std::span<const uint8_t> stream(data + 1, size - 1);
    const Walk expected = Reference(stream);
    CheckChunked(data[0], stream, expected);
    CheckServed(stream, expected);
    return 0;
}
