// libFuzzer target: any bytes sent by a client of the DDE service, over its socket, to a server
// with a station-like topic. The server must answer without crashing and end or keep the
// conversation; every byte is read.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "comm/dde_server.h"
#include "support/poll_watcher.h"

using namespace comm;

namespace {

namespace pd = platform::dde;

bool Echo(const std::string& topic, const std::string&, char* result, std::size_t size, int argc,
          const char* const* argv) {
    std::snprintf(result, size, "%s\n", argc ? argv[0] : "");
    // A command that removes its own topic, as a reload does, and makes it again.
    if (argc && std::string(argv[0]) == "drop") {
        DdeRemoveTopic(topic);
        DdeAddExecCommand(topic, "Echo", Echo, 0, 2);
    }
    return argc == 0 || std::string(argv[0]) != "no";
}

struct Server {
    Server() {
        std::string dir = (std::filesystem::temp_directory_path() / "olvane-dde-fuzz-XXXXXX").string();
        if (!mkdtemp(dir.data())) std::abort();
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        SetDdeWatcher(&watcher);
        if (!DdeInit("Hestrel")) std::abort();
        DdeAddExecCommand("T.01", "Echo", Echo, 0, 2);
        DdeAddItem(
            "T.01", "Value", {1},
            [](uint32_t, HSZ, HSZ) { return pd::CreateDataHandle(std::string("v\0", 2)); },
            [](uint32_t, HSZ, HSZ, const HDDEDATA&) { return true; });
        path = pd::ServiceSocketPath("Hestrel");
        folder = dir;
    }
    // The server goes before the loop it is watched by.
    ~Server() {
        DdeUninit();
        SetDdeWatcher(nullptr);
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    olvtest::PollWatcher watcher;
    std::string path;
    std::string folder;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static Server server;
    if (size > 200000) return 0;
    pd::ClientConnection client;
    if (!client.Open(server.path, nullptr)) std::abort();
    const int fd = client.Fd();
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::size_t sent = 0;
    bool shut = false;
    // Writes and serves in turn, reading every answer, until the server ends the conversation
    // or has answered everything after the client stopped writing.
    for (int round = 0; round < 100000; ++round) {
        if (sent < size) {
            const ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
            if (n > 0) sent += static_cast<std::size_t>(n);
            if (n < 0 && errno != EAGAIN) sent = size;
        } else if (!shut) {
            shutdown(fd, SHUT_WR);
            shut = true;
        }
        server.watcher.RunOnce(shut ? 10 : 0);
        char buf[65536];
        const ssize_t got = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (got == 0) break;
    }
    // Nothing is left of the conversation.
    for (int i = 0; i < 100 && DdeInstance()->ConversationCount() > 0; ++i) server.watcher.RunOnce(10);
    if (DdeInstance()->ConversationCount() != 0) std::abort();
    if (!DdeFindTopic("T.01")) std::abort();
    return 0;
}
