// olvane-dbfwriter DESCRIPTION.txt OUTPUT.dbf: writes the trend recording a text describes
// (the text's form is in tools/dbfwriter/dbf_writer.h).
#include <cstdio>
#include <fstream>
#include <sstream>

#include "tools/dbfwriter/dbf_writer.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DESCRIPTION.txt OUTPUT.dbf\n", argv[0]);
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
        dbfwriter::WriteTable(dbfwriter::ParseTableText(text.str()), argv[2]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
