// olvane-projwriter DESCRIPTION.txt OUTPUT.KWD|OUTPUT.PQZ: writes the project a text describes, as
// a program archive when the output name ends in .PQZ (any case).
#include <cstdio>
#include <string>

#include "platform/fs/atomic_file.h"
#include "platform/strings/ascii.h"
#include "tools/projwriter/archive_writer.h"
#include "tools/projwriter/project_text.h"
#include "tools/writer_args.h"

// Turns a project description text into a written project file, exiting 2 on a usage error and 1
// on an unreadable description, a thrown parse or build error (reported with the description's
// path) or a failed write. The last four characters of the output name, compared without case,
// choose the archive builder for ".PQZ"; any other or shorter name gets the project file.
// WriteFile leaves an existing output untouched when the write fails.
int main(int argc, char** argv) {
    platform::FailWritesPastTheSizeLimit();
    int exitCode = 0;
    const std::optional<std::string> text =
        ReadWriterDescription(argc, argv, "OUTPUT.KWD|OUTPUT.PQZ", exitCode);
    if (!text) return exitCode;
    try {
        const auto spec = projwriter::ParseProjectText(*text);
        const std::string output = argv[2];
        const std::string ext = output.size() >= 4 ? output.substr(output.size() - 4) : "";
        const auto bytes = platform::EqualsNoCase(ext, ".PQZ") ? projwriter::BuildArchiveFile(spec)
                                                               : projwriter::BuildProjectFile(spec);
        if (!projwriter::WriteFile(output, bytes)) {
            std::fprintf(stderr, "cannot write %s\n", argv[2]);
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[1], e.what());
        return 1;
    }
    return 0;
}
