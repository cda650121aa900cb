// libFuzzer target: any bytes as the program's arguments (separated by NUL bytes), parsed as
// switches and as the station text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/path/absolute_path.h"
#include "shell/command_line.h"

using shell::CEmuCommandLineInfo;
using shell::OpenText;

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::vector<std::string> args;
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    for (std::size_t pos = 0; pos <= in.size();) {
        const std::size_t end = std::min(in.find('\0', pos), in.size());
        args.emplace_back(in.substr(pos, end - pos));
        pos = end + 1;
    }

    CEmuCommandLineInfo info;
    info.Parse(args);
    int32_t switches = 0;
    for (const std::string& a : args) switches += !a.empty() && (a[0] == '/' || a[0] == '-');
    Check(info.m_switchCount == switches);
    Check(info.m_shellCommand >= CEmuCommandLineInfo::FileNew &&
          info.m_shellCommand <= CEmuCommandLineInfo::AppUnregister);
    // The file is the first plain argument, or nothing.
    if (!info.m_fileName.empty()) {
        bool found = false;
        for (const std::string& a : args) found |= a == info.m_fileName;
        Check(found);
    }

    const std::string text = shell::CommandLineText(args);
    OpenText open;
    const bool opened = shell::ParseOpenText(text, open);
    // The file is the text's first field made absolute (the working folder may hold any name).
    Check(open.file.empty() || (open.file[0] == '/' && platform::AbsolutePath(open.file) == open.file));
    if (opened) Check(open.file.size() < shell::kPathLimit);
    // The same text parsed again gives the same fields.
    OpenText again;
    Check(shell::ParseOpenText(text, again) == opened);
    Check(again.file == open.file && again.station == open.station && again.mode == open.mode);
    return 0;
}
