/*
 * Builds project file bytes that are each damaged in one way, each paired with a label and the
 * exact box text that the start must show. Most cases start from samples::Project(10), edit its
 * spec and let BuildProjectFile produce the bytes. The two packing cases instead damage the packed
 * program stream directly. The file also builds a project that loads but faults, and an archive
 * with a bad data-file count. WriteBytes stores any of these bytes on disk.
 */
#include "tests/shell/damaged_projects.h"

#include "engine/code_check.h"
#include "support/assembler.h"
#include "tests/project/sample_projects.h"
#include "tools/projwriter/archive_writer.h"
#include "tools/projwriter/project_text.h"

namespace {

namespace pw = projwriter;

// The samples' project with one edit.
std::vector<uint8_t> Edited(const std::function<void(pw::ProjectSpec&)>& edit) {
    // Each call builds a fresh spec of project 10, so edits never leak between cases.
    auto spec = samples::Project(10);
    edit(spec);
    return pw::BuildProjectFile(spec);
}

// An examine instruction whose operand lacks its last byte.
std::vector<uint8_t> CutOperand() {
    // A single instruction is assembled and MeasureInstruction gives its length. All but the last
    // byte are kept, so the operand ends one byte short.
    const auto file = olvtest::AssembleFile({"ExamineOn B3:0/1"});
    const auto size = engine::MeasureInstruction(file.code, 0);
    return std::vector<uint8_t>(file.code.begin(), file.code.begin() + size.length - 1);
}

// Compared exactly, including the doubled and trailing spaces.
const char* const kNotCompiled = "This KRV740 program must be  compiled before it can be emulated.  ";

}  // namespace

std::vector<DamagedProject> DamagedProjects() {
    return {
        {"zlib stream of noise",
         samples::WithDamagedProgramStream(10, pw::Packing::Zlib,
                                           [](std::vector<uint8_t>& s) {
                                               // Fixed seed, so the noise is the same on every run.
                                               // Each byte from 18 on is replaced by the top byte
                                               // of the state, and the first 18 bytes are kept.
                                               uint32_t x = 12345;
                                               for (size_t i = 18; i < s.size(); ++i) {
                                                   x = x * 1103515245u + 12345u;
                                                   s[i] = static_cast<uint8_t>(x >> 24);
                                               }
                                           }),
         "Problem decompressing file for restoration"},
        {"imploded stream cut in half",
         samples::WithDamagedProgramStream(10, pw::Packing::Imploded,
                                           [](std::vector<uint8_t>& s) { s.resize(s.size() / 2); }),
         "Problem decompressing file for restoration"},
        {"program id that does not match", Edited([](pw::ProjectSpec& s) { s.proc.prgid = 0x1111; }),
         kNotCompiled},
        {"processor type 23", Edited([](pw::ProjectSpec& s) { s.proc.typecode = 23; }),
         "This processor type is not currently supported."},
        {"data-file count of 2", Edited([](pw::ProjectSpec& s) { s.data.files.resize(2); }),
         "File is corrupt (bad data file count)"},
        {"compiled record length 0xFFFF", Edited([](pw::ProjectSpec& s) {
             // Both bytes are set to 0xFF, so the two-byte value reads 0xFFFF in either byte
             // order.
             s.compiler.image[42 + 70] = 0xFF;
             s.compiler.image[42 + 71] = 0xFF;
         }),
         kNotCompiled},
        {"image directory outside the image",
         Edited([](pw::ProjectSpec& s) { s.compiler.image.resize(s.compiler.image.size() - 7); }),
         kNotCompiled},
        {"rung with a cut operand",
         Edited([](pw::ProjectSpec& s) { s.programs.files[2]->rungs[0] = samples::Rung({CutOperand()}); }),
         kNotCompiled},
    };
}

std::vector<uint8_t> FaultingProject() {
    // Only data files 0, 1, 2 and 7 exist, and N7 has 2 elements, so the Move into N20:0 names a
    // missing file.
    return pw::BuildProjectFile(
        pw::ParseProjectText("processor 27\n"
                             "data 0 O 1\n"
                             "data 1 I 1\n"
                             "data 2 S 0\n"
                             "data 7 N 2\n"
                             "program 2 MAIN\n"
                             "rung Move N7:0 N20:0\n"
                             "rung EndOfFile\n"));
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    return pw::WriteFile(path, bytes);
}

DamagedProject DamagedArchive() {
    // The archive is built from the intact sample project but declares 2 data files. It draws the
    // same box as the damaged project with that count.
    pw::ArchiveSpec extra;
    extra.dataFileCount = 2;
    return {"archive with a data-file count of 2", pw::BuildArchiveFile(samples::Project(10), extra),
            "File is corrupt (bad data file count)"};
}
