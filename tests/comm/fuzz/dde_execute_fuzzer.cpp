// libFuzzer target: any bytes as an execute text, parsed command by command as the server does.
#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "comm/dde_server.h"

using namespace comm;

namespace {

bool Lookup(std::string_view name, std::string& registered, int& min, int& max) {
    struct Cmd {
        const char* name;
        int min, max;
    };
    static const Cmd kCmds[] = {
        {"SetBreak", 1, 1}, {"SetMode", 1, 1}, {"DoScan", 0, 0}, {"Result", 1, 1}, {"Many", 0, 1000}};
    for (const Cmd& c : kCmds) {
        if (name.size() != std::string_view(c.name).size() ||
            strncasecmp(name.data(), c.name, name.size()) != 0)
            continue;
        registered = c.name;
        min = c.min;
        max = c.max;
        return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // The text ends at its first NUL, as the server takes it.
    std::string text(reinterpret_cast<const char*>(data), size);
    text.resize(std::string_view(text.c_str()).size());
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t before = rest.size();
        DdeParsedCommand parsed;
        const std::string error = DdeParseCommand(rest, Lookup, parsed);
        if (!error.empty()) break;
        // Each command consumes text and keeps within the argument limit.
        if (rest.size() >= before || parsed.args.size() > static_cast<std::size_t>(kDdeMaxArgs)) std::abort();
        std::size_t argBytes = 0;
        for (const std::string& a : parsed.args) argBytes += a.size();
        if (argBytes > before) std::abort();
        if (rest.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos) break;
    }
    return 0;
}
