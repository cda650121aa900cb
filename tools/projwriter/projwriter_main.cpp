// olvane-projwriter DESCRIPTION.txt OUTPUT.KWD: writes the project a text describes.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "tools/projwriter/project_text.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DESCRIPTION.txt OUTPUT.KWD\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    try {
        const auto spec = projwriter::ParseProjectText(text.str());
        if (!projwriter::WriteFile(argv[2], projwriter::BuildProjectFile(spec))) {
            std::fprintf(stderr, "cannot write %s\n", argv[2]);
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[1], e.what());
        return 1;
    }
    return 0;
}
