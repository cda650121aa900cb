// olvane-dbfwriter DESCRIPTION.txt OUTPUT.dbf: writes the trend recording a text describes
// (the text's form is in tools/dbfwriter/dbf_writer.h).
#include <cstdio>

#include "platform/fs/atomic_file.h"
#include "tools/dbfwriter/dbf_writer.h"
#include "tools/writer_args.h"

int main(int argc, char** argv) {
    platform::FailWritesPastTheSizeLimit();
    int exitCode = 0;
    const std::optional<std::string> text = ReadWriterDescription(argc, argv, "OUTPUT.dbf", exitCode);
    if (!text) return exitCode;
    try {
        dbfwriter::WriteTable(dbfwriter::ParseTableText(*text), argv[2]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
