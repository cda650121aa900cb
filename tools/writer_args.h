// The start the fixture writers share: `program DESCRIPTION.txt OUTPUT`, the description read
// whole.
#pragma once

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

// The description's text; none after a usage error (exit code 2) or an unreadable file (1), said
// on stderr, with the code in `exitCode`. `outputs` names the output in the usage line.
inline std::optional<std::string> ReadWriterDescription(int argc, char** argv, const char* outputs,
                                                        int& exitCode) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DESCRIPTION.txt %s\n", argv[0], outputs);
        exitCode = 2;
        return std::nullopt;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        exitCode = 1;
        return std::nullopt;
    }
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
