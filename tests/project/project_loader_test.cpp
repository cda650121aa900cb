// Loading whole project files into a station: what the image holds afterwards, the silent
// failures and the messages.
#include "project/project_loader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "project/archive_reader.h"
#include "project/image_build.h"
#include "project/io_records.h"
#include "project/object_packer.h"
#include "project/proc_records.h"
#include "project/rung_model.h"
#include "sample_projects.h"
#include "support/captured_stderr.h"
#include "support/station_recorder.h"
#include "tools/projwriter/archive_writer.h"

using namespace image;
using namespace project;

namespace pw = projwriter;

namespace {

const char* const kNotCompiled = "This KRV740 program must be  compiled before it can be emulated.  ";
const char* const kUnsupported = "This processor type is not currently supported.";
const char* const kProduct = "Quarnel Rizuvuv740";

// Fixture that loads project bytes into one station, plc, while world records every message box a
// load raises. Tests can then check that a load was silent or raised exactly the expected text.
class ProjectLoad : public ::testing::Test {
protected:
    // Builds the whole compound project file from the spec with the writer tool, then loads it.
    // Returns the loader's result, which the tests treat as 1 for a load and 0 for a refusal.
    int Load(const pw::ProjectSpec& spec) {
        return project::LoadProjectBytes(plc, pw::BuildProjectFile(spec));
    }
    int Load(const std::vector<uint8_t>& bytes) { return project::LoadProjectBytes(plc, bytes); }
    // Collects only the text of each recorded box, in order, so a test can compare the full list
    // of messages in one vector equality.
    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> texts;
        for (const auto& b : world.ui.boxes) texts.push_back(b.text);
        return texts;
    }
    // Copies WordCapacity words from the entry's buffer so that a file's contents compare as one
    // vector. Tests use it only on files that were loaded with a buffer.
    std::vector<uint16_t> Words(const FileTableEntry& e) const {
        return std::vector<uint16_t>(e.m_start.get(), e.m_start.get() + e.WordCapacity());
    }

    // Declared before plc, so by the language's member order it is constructed first and destroyed
    // after the station.
    StationWorld world;
    // The station name ends in a parenthesised number, the form every station in these tests uses.
    CEmuPlc plc{"C:\\WORK\\LINE2.KWD(05)"};
};

// ---------------------------------------------------------------- one project of each family

struct FamilyRow {
    uint8_t code;
    bool shortEntries;
    const char* label;
};

// Runs the same whole-image check once for each FamilyRow given to INSTANTIATE_TEST_SUITE_P below.
class ProjectLoadFamily : public ProjectLoad, public ::testing::WithParamInterface<FamilyRow> {};

// Loads the sample project of one family and checks each part of the resulting image against what
// the samples wrote: identity, data files, forces, function files, I/O block, program files,
// channel characters and the kept compiled record.
TEST_P(ProjectLoadFamily, ImageMatchesWhatWasWritten) {
    const FamilyRow row = GetParam();
    // The function-file, I/O-block and channel-character checks below all split on this flag.
    const bool pikovandra = samples::IsPikovandra(row.code);
    // ASSERT rather than EXPECT, so the remaining checks never run against a station the loader
    // refused.
    ASSERT_EQ(Load(samples::Project(row.code, row.shortEntries)), 1) << row.label;
    EXPECT_TRUE(world.ui.boxes.empty());

    // Processor identity.
    EXPECT_EQ(plc.m_plctype.proctype, row.code);
    // The program id is expected both in the type record and in m_procword.
    EXPECT_EQ(plc.m_plctype.prgid, samples::kProgramId);
    EXPECT_EQ(plc.m_procword, samples::kProgramId);
    // Of the families listed below, only code 36 expects a series revision, 0x40; every other
    // family leaves it zero.
    EXPECT_EQ(plc.m_plctype.seriesrev, row.code == 36 ? 0x40 : 0);

    // Data files: files 0-9, 8 missing, the status file extended to the group's size.
    EXPECT_EQ(plc.m_dfilecount, 9);
    // The status file's size depends on the family, so row 2 below is derived from this value: its
    // expected size equals it and its element size is half of it.
    const uint32_t status = plc.StatusFileBytes();
    struct FileRow {
        uint32_t n;
        int32_t type;
        uint16_t esize;
        int32_t wsize;
    };
    // Each row gives number, type, element size and size. File 8 is absent and expected with
    // zeros, and file 9 is expected with type 8.
    const FileRow files[] = {
        {0, 0, 2, 4}, {1, 1, 2, 4},  {2, 2, static_cast<uint16_t>(status / 2), static_cast<int32_t>(status)},
        {3, 3, 2, 4}, {4, 4, 2, 12}, {5, 5, 1, 6},
        {6, 6, 1, 6}, {7, 7, 4, 8},  {8, 0, 0, 0},
        {9, 8, 1, 4}};
    // Sum of every expected size, the zero of the missing file included, which must equal the
    // table size the loader reports.
    int32_t total = 0;
    for (const auto& f : files) {
        const FileTableEntry& e = plc.GetDataFile(f.n);
        EXPECT_EQ(e.m_type, f.type) << "file " << f.n;
        EXPECT_EQ(e.m_esize, f.esize) << "file " << f.n;
        EXPECT_EQ(e.m_wsize, f.wsize) << "file " << f.n;
        EXPECT_EQ(e.m_imofs, samples::ImageOffset(f.n)) << "file " << f.n;  // also for the missing file
        total += f.wsize;
    }
    EXPECT_EQ(plc.m_datatblsize, total);
    // The missing file gets no buffer at all, so Words must not be called on it.
    EXPECT_EQ(plc.GetDataFile(8).m_start, nullptr);
    // The samples write 1, 2, 3, 4 into file 7, and exactly those four words must come back.
    EXPECT_EQ(Words(plc.GetDataFile(7)), (std::vector<uint16_t>{1, 2, 3, 4}));
    // Word 4 of the status file holds the written 7. Its last word, in the part added when the
    // file is extended to the group's size, reads zero.
    EXPECT_EQ(Words(plc.GetDataFile(2))[4], 7);
    EXPECT_EQ(Words(plc.GetDataFile(2)).back(), 0);
    EXPECT_EQ(plc.m_dOutForceImageOffset, samples::kOutForceOffset);
    EXPECT_EQ(plc.m_dInForceImageOffset, samples::kInForceOffset);

    // Forces of the output and input files.
    EXPECT_EQ(plc.m_outforcelen, 8u);
    // The length is twice the word count here (4 × 2 = 8), the same ratio LongOutputFileForces
    // checks with 40000 words and 80000.
    EXPECT_EQ(plc.m_outforce, (std::vector<uint16_t>{1, 3, 0, 0xFFFF}));
    EXPECT_EQ(plc.m_inforcelen, 8u);
    EXPECT_EQ(plc.m_inforce, (std::vector<uint16_t>{0, 0xFFFF, 0, 0xFFFF}));

    // Function files: a CS file shorter than the engine reaches is extended, word 5 set.
    if (pikovandra) {
        // The size is asserted first so that reading word 5 cannot go past the vector.
        ASSERT_GE(plc.m_cs0.size(), 6u);
        EXPECT_EQ(plc.m_cs0[0], 9);
        // Word 5 is the one the build sets, to 1024, after extending the CS file.
        EXPECT_EQ(plc.m_cs0[5], 1024);
        ASSERT_FALSE(plc.m_hsc.empty());
        EXPECT_EQ(plc.m_hsc[0], 42);
        // Of the flagged families here, only code 62 is expected to have both a CS2 file and an ES
        // file.
        EXPECT_EQ(plc.m_cs2.empty(), row.code != 62);
        EXPECT_EQ(plc.m_es.empty(), row.code != 62) << "the 3000 group's ES file is number 1";
    } else {
        EXPECT_TRUE(plc.m_cs0.empty());
        EXPECT_TRUE(plc.m_hsc.empty());
    }

    // I/O block: from section 3 of the image for the Pikovandra groups, else from the record.
    const uint8_t* io = plc.GetIoConfigBlock();
    if (pikovandra) {
        EXPECT_EQ(io[4], 0xE3) << "upper bits kept, slot count in the low bits";
        EXPECT_EQ(io[7], 4);
    } else {
        // For the other families the block comes from the I/O record: byte 4 is 5, and the two
        // bytes checked after it are counted from offset 6.
        EXPECT_EQ(io[4], 0x05);
        EXPECT_EQ(io[6 + 4], 0x13);
        EXPECT_EQ(io[6 + 1], 1);
    }
    ASSERT_NE(plc.m_ioconfig, nullptr);
    EXPECT_EQ(plc.m_ioconfig->IsSlotUsed(0), 1);
    // Slot 0's input points: 10 for the flagged groups, 32 for code 36 and 16 for the rest. The
    // family code is passed in because the count depends on it.
    EXPECT_EQ(plc.m_ioconfig->GetInputPoints(0, row.code), pikovandra ? 10 : row.code == 36 ? 32 : 16);

    // Program files: 1 system, 2 ladder, 3 without code.
    EXPECT_EQ(plc.m_pfilecount, 2);
    EXPECT_EQ(plc.m_totalrungs, 4);
    // Expected as the sum 1 + 2 + 1 + 3 = 7, while the ladder file alone holds 6 code bytes.
    EXPECT_EQ(plc.m_prgbufsize, 1 + 2 + 1 + 3);
    const FileTableEntry& sys = plc.GetProgramFile(1);
    EXPECT_EQ(sys.m_type, 2);
    const FileTableEntry& main = plc.GetProgramFile(2);
    EXPECT_EQ(main.m_type, 1);
    EXPECT_EQ(main.m_rcount, 3);
    ASSERT_EQ(main.m_wsize, 6);
    // The ladder file's six code bytes, in the order its three rungs were packed.
    EXPECT_EQ(std::vector<uint8_t>(main.Code(), main.Code() + 6), (std::vector<uint8_t>{8, 1, 1, 8, 8, 1}));
    // Rung starts are byte offsets into that code: 0, 2 and 3, so the rungs span 2, 1 and 3 of the
    // 6 bytes.
    EXPECT_EQ(main.m_rlist[0].startaddr, 0u);
    EXPECT_EQ(main.m_rlist[1].startaddr, 2u);
    EXPECT_EQ(main.m_rlist[2].startaddr, 3u);
    EXPECT_EQ(plc.GetProgramFile(3).m_type, 0);

    // Channel characters: only a channel 1 that the set hands out.
    const bool chars = !pikovandra;
    EXPECT_EQ(plc.m_termchars[0], chars ? 0x0D : 0x0D);
    EXPECT_EQ(plc.m_termchars[1], chars ? 0x0A : 0xFF);
    EXPECT_EQ(plc.m_appendchars[0], chars ? 0x2A : 0x0D);
    EXPECT_EQ(plc.m_appendchars[1], chars ? 0x2B : 0x0A);

    // The compiled record kept by the image.
    EXPECT_GT(plc.m_comprecsize, 0);
    EXPECT_EQ(plc.m_comprec.size(), static_cast<size_t>(plc.m_comprecsize));

    // The timer shadow is built after the load, from the loaded image; the sample project yields
    // two stamps.
    project::AllocTimerShadow(plc);
    EXPECT_EQ(plc.m_timerstamps.size(), 2u);
}

// Eight rows: code 10 with each directory entry width, and one project for each other family code.
INSTANTIATE_TEST_SUITE_P(Families, ProjectLoadFamily,
                         ::testing::Values(FamilyRow{10, true, "tier 1, 8-byte directory"},
                                           FamilyRow{10, false, "tier 1, 10-byte directory"},
                                           FamilyRow{27, true, "tier 3"}, FamilyRow{36, true, "2600 group"},
                                           FamilyRow{49, true, "3100 group"},
                                           FamilyRow{57, true, "2800 group"},
                                           FamilyRow{61, true, "2700 group"},
                                           FamilyRow{62, true, "3000 group"}));

// ---------------------------------------------------------------- stream forms

TEST_F(ProjectLoad, EveryPackingLoadsTheSameImage) {
    // Each packing is applied to all six storages at once, so a passing round shows the loader
    // reads that packing in every storage.
    for (auto packing : {pw::Packing::Stored, pw::Packing::Zlib, pw::Packing::Imploded}) {
        auto spec = samples::Project(49);
        for (const char* s : {"PROCESSOR", "DATA FILES", "COMPILER", "IO CONFIGURATION", "PROGRAM FILES",
                              "CHANNEL CONFIGURATION"})
            spec.packing[s] = packing;
        // A new station for each packing, so nothing from the previous round can satisfy the
        // checks.
        CEmuPlc fresh("C:\\P.KWD(01)");
        ASSERT_EQ(project::LoadProjectBytes(fresh, pw::BuildProjectFile(spec)), 1)
            << static_cast<int>(packing);
        EXPECT_EQ(Words(fresh.GetDataFile(7)), (std::vector<uint16_t>{1, 2, 3, 4}));
        EXPECT_EQ(fresh.GetProgramFile(2).m_wsize, 6);
    }
    // No round may have raised a box.
    EXPECT_TRUE(world.ui.boxes.empty());
}

// The imploded input stops at the stored size even when the stream holds more.
TEST_F(ProjectLoad, ImplodedInputIsCutAtTheStoredSize) {
    auto spec = samples::Project(10);
    auto objects = pw::SerializeObjects(spec);
    auto stream = pw::PackObject(objects["DATA FILES"], pw::Packing::Imploded, 4);
    stream.insert(stream.end(), {0x12, 0x34, 0x56});  // trailing bytes past the stored size
    pw::CompoundSpec file;
    // The Contents stream starts with 126. ShortContentsAndVersions shows that 93 and above load.
    file.rootStreams["Contents"] = {126, 0, 0, 0};
    for (const auto& [name, object] : objects)
        file.storages[name]["ObjectData"] = pw::PackObject(object, pw::Packing::Stored);
    file.storages["DATA FILES"]["ObjectData"] = stream;
    EXPECT_EQ(Load(pw::BuildCompoundFile(file)), 1);
    std::vector<uint8_t> object;
    stream[8] = 0;  // stored size 0: no cut, the junk is read as input after the end code
    stream[9] = stream[10] = stream[11] = 0;
    // Unpack is called directly on the stream with its size zeroed, and it must still report Ok.
    EXPECT_EQ(CObjectPacker::Unpack(stream, object), UnpackStatus::Ok);
}

// Two single-byte damages to a zlib program stream must each fail with exactly one box. Changing
// only the header's original-size field must not fail.
TEST_F(ProjectLoad, DecompressionFailures) {
    struct Row {
        const char* label;
        std::function<void(std::vector<uint8_t>&)> damage;
    };
    const Row rows[] = {
        {"zlib stream cut in half", [](std::vector<uint8_t>& s) { s[20] ^= 0xFF; }},
        {"zlib header damaged", [](std::vector<uint8_t>& s) { s[16] ^= 0xFF; }},
    };
    auto build = [](const std::function<void(std::vector<uint8_t>&)>& damage) {
        // Always damages the program stream of a code 10 project packed with zlib.
        return samples::WithDamagedProgramStream(10, pw::Packing::Zlib, damage);
    };
    for (const auto& row : rows) {
        // Boxes are cleared for each row, so the size check counts only this row's message.
        world.ui.boxes.clear();
        CEmuPlc fresh("C:\\P.KWD(01)");
        EXPECT_EQ(project::LoadProjectBytes(fresh, build(row.damage)), 0) << row.label;
        ASSERT_EQ(world.ui.boxes.size(), 1u) << row.label;
        EXPECT_EQ(world.ui.boxes[0].text, "Problem decompressing file for restoration") << row.label;
    }
    // The original size in the header is not what the payload is measured by.
    world.ui.boxes.clear();
    CEmuPlc fresh("C:\\P.KWD(01)");
    EXPECT_EQ(project::LoadProjectBytes(fresh, build([](std::vector<uint8_t>& s) {
                                            // Bytes 12 to 15 become 3, 0, 0, 0, a size unrelated
                                            // to the payload, and the load still returns 1 without
                                            // a box.
                                            s[12] = 3;
                                            s[13] = s[14] = s[15] = 0;
                                        })),
              1);
    EXPECT_TRUE(world.ui.boxes.empty());
}

// ---------------------------------------------------------------- failures

// Each refused for its own reason (the one the debug line names), with no box.
TEST_F(ProjectLoad, SilentFailures) {
    // Each row builds its bytes only when run. The loader reports the failing storage and the kind
    // of refusal through the LoadFailure out-parameter.
    struct Row {
        const char* label;
        std::function<std::vector<uint8_t>()> bytes;
        const char* storage;
        const char* refusal;
    };
    // Wraps an edit of the code 10 sample spec into a builder of the whole file.
    auto with = [](std::function<void(pw::ProjectSpec&)> edit) {
        return [edit] {
            auto spec = samples::Project(10);
            edit(spec);
            return pw::BuildProjectFile(spec);
        };
    };
    // Builds the normal code 10 file with one storage's object bytes replaced by the given ones.
    auto replaced = [](const char* storage, std::vector<uint8_t> object) {
        return [storage, object] { return pw::BuildProjectFile(samples::Project(10), {{storage, object}}); };
    };
    // The first three rows fail on the container or its Contents stream, then one row per missing
    // storage, then failures inside single objects. "wrong root class" puts a valid DATA FILES
    // object under PROCESSOR. The cut-short object ends one byte after its class name, and the
    // huge-count object follows its name with six bytes ending in 0x7F.
    const Row rows[] = {
        {"not a compound file", [] { return std::vector<uint8_t>(600, 'x'); }, "Contents",
         "unreadable file or no contents"},
        {"empty file", [] { return std::vector<uint8_t>(); }, "Contents", "unreadable file or no contents"},
        {"version 92", with([](pw::ProjectSpec& s) { s.version = 92; }), "Contents", "old project version"},
        {"no PROCESSOR", with([](pw::ProjectSpec& s) { s.omit = {"PROCESSOR"}; }), "PROCESSOR",
         "missing storage"},
        {"no DATA FILES", with([](pw::ProjectSpec& s) { s.omit = {"DATA FILES"}; }), "DATA FILES",
         "missing storage"},
        {"no COMPILER", with([](pw::ProjectSpec& s) { s.omit = {"COMPILER"}; }), "COMPILER",
         "missing storage"},
        {"no IO CONFIGURATION", with([](pw::ProjectSpec& s) { s.omit = {"IO CONFIGURATION"}; }),
         "IO CONFIGURATION", "missing storage"},
        {"no PROGRAM FILES", with([](pw::ProjectSpec& s) { s.omit = {"PROGRAM FILES"}; }), "PROGRAM FILES",
         "missing storage"},
        {"no CHANNEL CONFIGURATION", with([](pw::ProjectSpec& s) { s.omit = {"CHANNEL CONFIGURATION"}; }),
         "CHANNEL CONFIGURATION", "missing storage"},
        {"empty payload", replaced("PROCESSOR", {}), "PROCESSOR", "empty object"},
        {"unknown class", replaced("PROCESSOR", {0xFF, 0xFF, 126, 0, 3, 0, 'C', 'X', 'Y'}), "PROCESSOR",
         "bad class"},
        {"wrong root class", replaced("PROCESSOR", pw::SerializeObjects(samples::Project(10))["DATA FILES"]),
         "PROCESSOR", "bad class"},
        {"object cut short",
         replaced("DATA FILES",
                  {0xFF, 0xFF, 126, 0, 11, 0, 'C', 'D', 'a', 't', 'a', 'H', 'o', 'l', 'd', 'e', 'r', 5}),
         "DATA FILES", "end of file"},
        {"huge count",
         replaced("PROGRAM FILES", {0xFF, 0xFF, 126, 0,   11,  0,    'C',  'P',  'r',  'o',  'g', 'H',
                                    'o',  'l',  'd', 'e', 'r', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}),
         "PROGRAM FILES", "length past the end"},
    };
    for (const auto& row : rows) {
        // SCOPED_TRACE attaches the row label to every failure inside this iteration.
        SCOPED_TRACE(row.label);
        CEmuPlc fresh("C:\\P.KWD(01)");
        image::LoadFailure why;
        EXPECT_EQ(project::LoadProjectBytes(fresh, row.bytes(), &why), 0);
        // Container-level failures are reported against the storage name Contents.
        EXPECT_EQ(why.storage, row.storage);
        EXPECT_EQ(why.kind, row.refusal);
    }
    // None of these refusals may raise a box. Comparing as vectors prints any stray text.
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{});
}

// The length of the Contents stream and its first byte decide whether a project loads and whether
// the old-format flag is set.
TEST_F(ProjectLoad, ShortContentsAndVersions) {
    struct Row {
        std::vector<uint8_t> contents;
        int expect;
        int oldformat;
    };
    // Empty and three-byte contents fail. Four bytes starting with 92 fail, 93 loads with the
    // old-format flag set, and 94 or 200 load with it clear; a fifth byte is accepted.
    const Row rows[] = {{{}, 0, 0},
                        {{94, 0, 0}, 0, 0},
                        {{92, 0, 0, 0}, 0, 0},
                        {{93, 0, 0, 0}, 1, 1},
                        {{94, 0, 0, 0}, 1, 0},
                        {{200, 0, 0, 0, 9}, 1, 0}};
    for (const auto& row : rows) {
        auto objects = pw::SerializeObjects(samples::Project(10));
        pw::CompoundSpec file;
        file.rootStreams["Contents"] = row.contents;
        for (const auto& [name, object] : objects)
            file.storages[name]["ObjectData"] = pw::PackObject(object, pw::Packing::Stored);
        CEmuPlc fresh("C:\\P.KWD(01)");
        EXPECT_EQ(project::LoadProjectBytes(fresh, pw::BuildCompoundFile(file)), row.expect)
            << row.contents.size();
        EXPECT_EQ(fresh.GetOldFormat(), row.oldformat);
    }
    EXPECT_TRUE(world.ui.boxes.empty());

    // A reload of the same station after its file was saved in the current format.
    auto load = [](CEmuPlc& plc, uint8_t version) {
        pw::CompoundSpec file;
        file.rootStreams["Contents"] = {version, 0, 0, 0};
        for (const auto& [name, object] : pw::SerializeObjects(samples::Project(10)))
            file.storages[name]["ObjectData"] = pw::PackObject(object, pw::Packing::Stored);
        // Unload(1) runs before every load, yet the flag must still be cleared by the second load
        // itself.
        plc.Unload(1);
        return project::LoadProjectBytes(plc, pw::BuildCompoundFile(file));
    };
    CEmuPlc station("C:\\P.KWD(01)");
    ASSERT_EQ(load(station, 93), 1);
    EXPECT_EQ(station.GetOldFormat(), 1);
    ASSERT_EQ(load(station, 126), 1);
    // Version 93 and then 126 on the same station: the flag must fall back to 0.
    EXPECT_EQ(station.GetOldFormat(), 0) << "the old-format flag of the previous load stayed";
}

// Each row is refused with exactly one box. The box has the product caption, is owned by the
// host's main window and has only an OK button.
TEST_F(ProjectLoad, Messages) {
    struct Row {
        const char* label;
        std::function<void(pw::ProjectSpec&)> edit;
        const char* text;
    };
    // The program-id mismatch and every damage to the compiled image give the same not-compiled
    // text. Type code 23 is unsupported. Both 2 and 257 data files give the bad-count text.
    const Row rows[] = {
        {"unsupported processor", [](pw::ProjectSpec& s) { s.proc.typecode = 23; }, kUnsupported},
        {"program id differs", [](pw::ProjectSpec& s) { s.proc.prgid = 0x1111; }, kNotCompiled},
        {"no compiled image", [](pw::ProjectSpec& s) { s.compiler.image.clear(); }, kNotCompiled},
        {"image ends inside the record", [](pw::ProjectSpec& s) { s.compiler.image.resize(44); },
         kNotCompiled},
        {"directory past the image",
         [](pw::ProjectSpec& s) { s.compiler.image.resize(s.compiler.image.size() - 7); }, kNotCompiled},
        {"record length past the image",
         [](pw::ProjectSpec& s) {
             // Both bytes set to 0xFF, which the row label says puts the record's length past the
             // image.
             s.compiler.image[42 + 70] = 0xFF;
             s.compiler.image[42 + 71] = 0xFF;
         },
         kNotCompiled},
        {"rung without its end",
         [](pw::ProjectSpec& s) { s.programs.files[2]->rungs[2]->elements.pop_back(); }, kNotCompiled},
        {"two data files", [](pw::ProjectSpec& s) { s.data.files.resize(2); },
         "File is corrupt (bad data file count)"},
        {"257 data files", [](pw::ProjectSpec& s) { s.data.files.resize(257); },
         "File is corrupt (bad data file count)"},
    };
    for (const auto& row : rows) {
        world.ui.boxes.clear();
        auto spec = samples::Project(10);
        row.edit(spec);
        CEmuPlc fresh("C:\\P.KWD(01)");
        // A fresh station and a fresh spec for each row, so no earlier edit carries over.
        EXPECT_EQ(project::LoadProjectBytes(fresh, pw::BuildProjectFile(spec)), 0) << row.label;
        ASSERT_EQ(world.ui.boxes.size(), 1u) << row.label;
        EXPECT_EQ(world.ui.boxes[0].text, row.text) << row.label;
        EXPECT_EQ(world.ui.boxes[0].caption, kProduct) << row.label;
        EXPECT_EQ(world.ui.boxes[0].owner, world.host.mainWindow) << row.label;
        EXPECT_EQ(world.ui.boxes[0].flags, platform::MB_OK) << row.label;
    }
}

// The Pikovandra groups read their record through the section directory: entries outside the
// image are reported as a program that is not compiled.
TEST_F(ProjectLoad, PikovandraSectionsOutsideTheImage) {
    for (size_t section : {3, 4, 5}) {
        world.ui.boxes.clear();
        auto spec = samples::Project(49);
        // Point the section past the end of the image.
        const size_t at = 410 + 60 + 4 * section;
        // With at = 410 + 60 + 4 × section, the changed byte is at 484, 488 or 492 for sections 3,
        // 4 and 5.
        spec.compiler.image[at + 2] = 0x7F;
        CEmuPlc fresh("C:\\P.KWD(01)");
        EXPECT_EQ(project::LoadProjectBytes(fresh, pw::BuildProjectFile(spec)), 0) << section;
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{kNotCompiled}) << section;
    }
}

// Loads by path: a 1024-byte file of 'k', a path that does not exist, then a valid project. The
// first two return 0 and none raises a box.
TEST_F(ProjectLoad, AFlatFileOnDiskFailsWithoutMessage) {
    // The process id in the name keeps this process's files apart from another's.
    const auto dir =
        std::filesystem::temp_directory_path() / ("olvane_project_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string flat = (dir / "FLAT.KWD").string();
    ASSERT_TRUE(pw::WriteFile(flat, std::vector<uint8_t>(1024, 'k')));
    EXPECT_EQ(project::LoadProjectFile(plc, flat), 0);
    EXPECT_EQ(project::LoadProjectFile(plc, (dir / "MISSING.KWD").string()), 0);
    const std::string good = (dir / "GOOD.KWD").string();
    ASSERT_TRUE(pw::WriteFile(good, pw::BuildProjectFile(samples::Project(10))));
    // The good load runs on the same plc after two failures, so a failed load leaves the station
    // able to load.
    EXPECT_EQ(project::LoadProjectFile(plc, good), 1);
    EXPECT_TRUE(world.ui.boxes.empty());
    std::filesystem::remove_all(dir);
}

// With OLVANE_DEBUG=1 every failed load writes one line saying why; without it, nothing.
TEST_F(ProjectLoad, DebugLineSaysWhyALoadFailed) {
    // Each row's file is written first, and the expected stderr text is built from the same paths
    // in the order the loads run.
    const auto dir = std::filesystem::temp_directory_path() / ("olvane_debug_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* line;  // after "file=<path> "
    };
    auto spec = [](std::function<void(pw::ProjectSpec&)> edit) {
        auto s = samples::Project(10);
        edit(s);
        return pw::BuildProjectFile(s);
    };
    // Offset is -1 where no reader position applies. The cut DATA FILES object is 18 bytes long,
    // and 17 is the index of its last byte, the 5.
    const Row rows[] = {
        {"FLAT.KWD", std::vector<uint8_t>(1024, 'k'), "storage= error=not a compound file offset=-1"},
        {"OLD.KWD", spec([](pw::ProjectSpec& s) { s.version = 92; }),
         "storage=Contents error=old project version offset=0"},
        {"NODATA.KWD", spec([](pw::ProjectSpec& s) { s.omit = {"DATA FILES"}; }),
         "storage=DATA FILES error=missing storage offset=-1"},
        {"CUT.KWD",
         pw::BuildProjectFile(samples::Project(10), {{"DATA FILES",
                                                      {0xFF, 0xFF, 126, 0, 11, 0, 'C', 'D', 'a', 't', 'a',
                                                       'H', 'o', 'l', 'd', 'e', 'r', 5}}}),
         "storage=DATA FILES error=end of file offset=17"},
    };
    std::string expected;
    for (const Row& r : rows) {
        const std::string path = (dir / r.name).string();
        ASSERT_TRUE(pw::WriteFile(path, r.bytes));
        // Each line has the same prefix and ends in a newline; the good file adds nothing.
        expected += "olvane: load failed: file=" + path + " " + r.line + "\n";
    }
    const std::string good = (dir / "GOOD.KWD").string();
    ASSERT_TRUE(pw::WriteFile(good, pw::BuildProjectFile(samples::Project(10))));

    // Captures stderr around all five loads, the good one included, and returns what was written.
    auto loadAll = [&] {
        olvtest::CaptureStderr();
        for (const Row& r : rows)
            EXPECT_EQ(project::LoadProjectFile(plc, (dir / r.name).string()), 0) << r.name;
        EXPECT_EQ(project::LoadProjectFile(plc, good), 1);
        return olvtest::GetCapturedStderr();
    };
    ::setenv("OLVANE_DEBUG", "1", 1);
    // With OLVANE_DEBUG at 1 the capture must equal the four lines exactly, so the good load
    // writes nothing.
    EXPECT_EQ(loadAll(), expected);
    ::setenv("OLVANE_DEBUG", "0", 1);
    // The value 0 silences the lines just as leaving the variable unset does.
    EXPECT_EQ(loadAll(), "");
    ::unsetenv("OLVANE_DEBUG");
    EXPECT_EQ(loadAll(), "");
    EXPECT_TRUE(world.ui.boxes.empty()) << "the user sees nothing more";
    std::filesystem::remove_all(dir);
}

// Every way a station's file fails to load gives its line, whichever reader or none met it,
// with the offset where the reader knows one.
TEST_F(ProjectLoad, DebugLineForEveryCauseAStationMeets) {
    const auto dir = std::filesystem::temp_directory_path() / ("olvane_causes_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    pw::ArchiveLayout layout;
    // layout receives the byte positions the archive writer used, so the damage below can hit the
    // data file count and a data file's element count.
    const std::vector<uint8_t> archive = pw::BuildArchiveFile(samples::Project(10), {}, &layout);
    // Each damaged archive is a copy; the clean one is later saved as GOOD.PQZ.
    auto archiveWith = [&](std::function<void(std::vector<uint8_t>&)> damage) {
        auto bytes = archive;
        damage(bytes);
        return bytes;
    };
    struct Row {
        const char* name;
        std::function<void(const std::string&)> make;  // nothing made: the file is missing
        std::string line;                              // after "file=<path> "
    };
    // Returns a maker that writes the given bytes at the path it is handed.
    auto file = [](std::vector<uint8_t> bytes) {
        return [bytes](const std::string& path) { ASSERT_TRUE(pw::WriteFile(path, bytes)); };
    };
    auto folder = [](const std::string& path) { std::filesystem::create_directories(path); };
    // Creates a named pipe with mode 0600 at the path. It must be refused as not a regular file.
    auto fifo = [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); };
    size_t cutAt = 0;  // an imploded stream ends there: the decoder reads it all
    const auto cutStream =
        samples::WithDamagedProgramStream(10, pw::Packing::Imploded, [&](std::vector<uint8_t>& s) {
            s.resize(s.size() / 2);
            cutAt = s.size();
        });
    const std::string corrupt = "File is corrupt";
    // .KWD and .PQZ names reach different readers by extension. COUNT expects the offset of the
    // changed count byte itself. ELEMENTS changes byte dataFiles[3] + 3 but expects the offset
    // dataFiles[3] + 2.
    const Row rows[] = {
        {"MISSING.KWD", nullptr, "storage= error=file not found offset=-1"},
        {"MISSING.PQZ", nullptr, "storage= error=file not found offset=-1"},
        {"FOLDER.KWD", folder, "storage= error=folder, not a file offset=-1"},
        {"FOLDER.PQZ", folder, "storage= error=folder, not a file offset=-1"},
        {"PIPE.KWD", fifo, "storage= error=not a regular file offset=-1"},
        {"NOTES.TXT", file({'x'}), "storage= error=unknown extension offset=-1"},
        {"NOEXTENSION", file({'x'}), "storage= error=unknown extension offset=-1"},
        {"CUT.KWD",
         file(pw::BuildProjectFile(samples::Project(10), {{"DATA FILES",
                                                           {0xFF, 0xFF, 126, 0, 11, 0, 'C', 'D', 'a', 't',
                                                            'a', 'H', 'o', 'l', 'd', 'e', 'r', 5}}})),
         "storage=DATA FILES error=end of file offset=17"},
        {"IMPLODED.KWD", file(cutStream),
         "storage=PROGRAM FILES error=decompression failed offset=" + std::to_string(cutAt)},
        {"HEADER.PQZ", file(archiveWith([](auto& b) { b[0] = 21; })),
         "storage= error=File Is Not KRV740 offset=0"},
        {"COUNT.PQZ", file(archiveWith([&](auto& b) { b[layout.dataCount] = 2; })),
         "storage= error=File is corrupt (bad data file count) offset=" + std::to_string(layout.dataCount)},
        {"ELEMENTS.PQZ", file(archiveWith([&](auto& b) { b[layout.dataFiles[3] + 3] = 0x7F; })),
         "storage= error=File is corrupt (bad element count) offset=" +
             std::to_string(layout.dataFiles[3] + 2)},
        {"PROGRAMS.PQZ", file(archiveWith([&](auto& b) { b[8] = 0xFF, b[9] = 0xFF, b[10] = 0xFF; })),
         "storage= error=" + corrupt + " offset=8"},
    };
    // Routes CEmuPlc::LoadFile to the project loader until the fixture's recording loader is put
    // back below.
    project::InstallProjectLoader();
    std::string expected;
    for (const Row& r : rows) {
        const std::string path = (dir / r.name).string();
        if (r.make) r.make(path);
        expected += "olvane: load failed: file=" + path + " " + r.line + "\n";
    }
    const std::string good = (dir / "GOOD.PQZ").string();
    ASSERT_TRUE(pw::WriteFile(good, archive));
    ::setenv("OLVANE_DEBUG", "1", 1);
    olvtest::CaptureStderr();
    for (const Row& r : rows) {
        // Each row loads through a fresh station named after its file, with the number 05
        // appended.
        CEmuPlc station((dir / r.name).string() + "(05)");
        EXPECT_EQ(station.LoadFile(), 0) << r.name;
    }
    CEmuPlc station(good + "(05)");
    EXPECT_EQ(station.LoadFile(), 1);
    const std::string said = olvtest::GetCapturedStderr();
    ::unsetenv("OLVANE_DEBUG");
    // The good archive adds no line, so the whole capture must equal the rows' lines in order.
    EXPECT_EQ(said, expected);
    // Restores the fixture's recording loader, so later tests don't load through the project
    // loader.
    SetStationLoader(&world.loader);
    std::filesystem::remove_all(dir);
}

// The station opens a .KWD file through the image's seam.
TEST_F(ProjectLoad, OpenLoadsAProjectFile) {
    const auto dir = std::filesystem::temp_directory_path() / ("olvane_open_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "LINE2.KWD").string();
    ASSERT_TRUE(pw::WriteFile(path, pw::BuildProjectFile(samples::Project(27))));
    project::InstallProjectLoader();
    // Station number 5 is queued on the host before Open, matching the (05) in the station name.
    world.host.QueueStationNumber(5);
    CEmuPlc station(path + "(05)");
    // Open must load the code 27 sample, allocate its two timer stamps and leave 1 in the low five
    // bits of status word 1.
    EXPECT_EQ(station.Open(0), 1);
    EXPECT_EQ(station.m_plctype.proctype, 27);
    EXPECT_EQ(station.m_timerstamps.size(), 2u);
    ASSERT_NE(station.m_status, nullptr);
    EXPECT_EQ(station.m_status[1] & 0x1F, 1);
    SetStationLoader(&world.loader);
    std::filesystem::remove_all(dir);
}

// ---------------------------------------------------------------- build steps alone

TEST(ImageBuild, DirectoryWordsOfTheModularFamily) {
    struct Row {
        bool shortEntries;
        uint16_t shift;
    };
    for (const Row row : {Row{true, 0}, Row{true, 3}, Row{false, 0}, Row{false, 2}}) {
        StationWorld world;
        CEmuPlc plc("C:\\P.KWD(01)");
        plc.m_plctype.proctype = 10;
        plc.m_plctype.prgid = 7;
        plc.m_dfilecount = 2;
        pw::ImageLayout l;
        l.prgid = 7;
        l.imofs = {0x1111, 0x2222, 0x3333};
        l.outForceOffset = 0x4444;
        l.inForceOffset = 0x5555;
        l.shortEntries = row.shortEntries;
        l.directoryShift = row.shift;
        CompilerInterface ci;
        ci.m_image = pw::BuildCompiledImage(l);
        // The directory word itself: 0x816E for 8-byte entries from d = 0, 162 for 10-byte ones.
        const uint16_t b = project::LoadU16(ci.m_image.data() + 42 + 64);
        // Traced: short entries with shift 3 give 0x816E + 24 = 0x8186, and long entries with
        // shift 2 give 162 + 10 = 172.
        EXPECT_EQ(b, row.shortEntries ? 0x816E + 8 * row.shift : 162 + 5 * row.shift);
        // Whatever the width and shift, the offsets put into the layout must come back on the data
        // files and in both force offsets.
        ASSERT_EQ(project::ApplyCompilerData(plc, ci), 1);
        EXPECT_EQ(plc.GetDataFile(0).m_imofs, 0x1111);
        EXPECT_EQ(plc.GetDataFile(2).m_imofs, 0x3333);
        EXPECT_EQ(plc.m_dOutForceImageOffset, 0x4444);
        EXPECT_EQ(plc.m_dInForceImageOffset, 0x5555);
    }
}

TEST(ImageBuild, MissingRungKeepsOffsetZeroAndNothingPassesTheBuffer) {
    StationWorld world;
    CEmuPlc plc("C:\\P.KWD(01)");
    auto spec = samples::Project(10);
    // Rung 2 of the ladder file is absent, between a rung with one element and an empty rung.
    spec.programs.files[2]->rungs = {samples::Rung({{8}}), std::nullopt, samples::Rung({})};
    auto objects = pw::SerializeObjects(spec);
    CLoadArchive ar(objects["PROGRAM FILES"]);
    auto holder = ar.ReadObjectOf<CProgHolder>();
    project::BuildProgramFiles(plc, *holder);
    const FileTableEntry& main = plc.GetProgramFile(2);
    EXPECT_EQ(main.m_rcount, 3);
    // The absent rung keeps start address 0, and the third rung starts at 2.
    EXPECT_EQ(main.m_rlist[1].startaddr, 0u);
    EXPECT_EQ(main.m_rlist[2].startaddr, 2u);
    // The file's size is 3, with the rungs starting at 0 and 2.
    EXPECT_EQ(main.m_wsize, 3);
}

// Channel 1 with only five words must leave the defaults 0xFF and 0x0A in place.
TEST(ImageBuild, ChannelOneShorterThanSixWordsKeepsTheDefaults) {
    StationWorld world;
    CEmuPlc plc("C:\\P.KWD(01)");
    pw::ChannelSpec c;
    c.channels = {{}, {1, 2, 3, 4, 5}, {}, {}};
    pw::StoreArchive ar;
    pw::WriteChannelConfig(ar, c);
    CLoadArchive in(ar.Bytes());
    auto cc = in.ReadObjectOf<CChannelConfig>();
    project::ApplyChannelConfiguration(plc, *cc);
    EXPECT_EQ(plc.m_termchars[1], 0xFF);
    EXPECT_EQ(plc.m_appendchars[1], 0x0A);
}

// For code 49, data files 0 and 1 exist and file 2 is absent. The build must create status file 2
// with type 2, size 132 (2 × 66) and a buffer.
TEST(ImageBuild, StatusFileIsMadeWhenMissing) {
    StationWorld world;
    CEmuPlc plc("C:\\P.KWD(01)");
    plc.m_plctype.proctype = 49;
    pw::DataSpec d;
    d.files = {samples::File(0, 0, 1), samples::File(1, 1, 1), std::nullopt};
    pw::StoreArchive ar;
    pw::WriteDataHolder(ar, d);
    CLoadArchive in(ar.Bytes());
    auto holder = in.ReadObjectOf<CDataHolder>();
    ASSERT_TRUE(project::BuildDataFiles(plc, *holder));
    EXPECT_EQ(plc.GetDataFile(2).m_type, 2);
    EXPECT_EQ(plc.GetDataFile(2).m_wsize, 132);
    EXPECT_EQ(plc.GetDataFile(2).m_esize, 66);
    EXPECT_NE(plc.GetDataFile(2).m_start, nullptr);
}

}  // namespace

namespace {

// An output file too long for a 16-bit force length: the table and its length keep their full
// size, and nothing is copied past either table.
TEST(ImageBuild, LongOutputFileForces) {
    StationWorld world;
    CEmuPlc plc("C:\\P.KWD(01)");
    plc.m_plctype.proctype = 10;
    pw::DataSpec d;
    auto out = samples::File(0, 0, 20000);
    // A 20000-element output file with 40000 force words. The length must come out as 80000, above
    // the 65535 a 16-bit length holds.
    out.forces.assign(40000, 0x1111);
    d.files = {out, samples::File(1, 1, 1), samples::File(2, 2, 16)};
    pw::StoreArchive ar;
    pw::WriteDataHolder(ar, d);
    CLoadArchive in(ar.Bytes());
    auto holder = in.ReadObjectOf<CDataHolder>();
    ASSERT_TRUE(project::BuildDataFiles(plc, *holder));
    EXPECT_EQ(plc.m_outforce.size(), 40000u);
    EXPECT_EQ(plc.m_outforce.back(), 0x1111);
    EXPECT_EQ(plc.m_outforcelen, 80000u);
    // Input file 1, with a single element, gives an input force length of 4.
    EXPECT_EQ(plc.m_inforcelen, 4u);
}

}  // namespace

namespace {

// Single flipped bytes in every object give a clean result, never a fault.
TEST(ProjectLoadCorrupt, FlippedBytesInEveryObject) {
    StationWorld world;
    for (uint8_t code : {10, 49}) {
        const auto spec = samples::Project(code);
        const auto objects = pw::SerializeObjects(spec);
        for (const auto& [name, object] : objects) {
            for (size_t i = 0; i < object.size(); i += 3) {
                auto damaged = object;
                // The mask is 0x5A + i truncated to 8 bits: i = 3 gives 0x5D, and i = 240 gives
                // 330, truncated to 0x4A.
                damaged[i] ^= static_cast<uint8_t>(0x5A + i);
                CEmuPlc plc("C:\\P.KWD(01)");
                const int r = project::LoadProjectBytes(plc, pw::BuildProjectFile(spec, {{name, damaged}}));
                // Any flipped byte must still end in one of the two normal results, 0 or 1.
                EXPECT_TRUE(r == 0 || r == 1) << name << " byte " << i;
            }
        }
    }
}

}  // namespace

namespace {

// Function-file buffers hold at least what the scan and the operands of the group reach.
TEST(ImageBuild, FunctionFileWordsByGroup) {
    struct Row {
        uint8_t code;
        int32_t type;
        uint32_t dataWords;
        uint32_t expected;
        const char* label;
    };
    // Traced: code 62 with 18 data words gives 6 × 18 = 108 and code 49 gives 2 × 18 = 36. The CS
    // file of code 49 is raised from 3 words to 44, and code 36 from 3 to 6. A 400-word file keeps
    // 400, and code 10 with no data words gives 256 × 8 = 2048.
    const Row rows[] = {
        {62, 17, 18, 6 * 18, "3000 group: six HSC elements"},
        {49, 17, 18, 2 * 18, "code 49: two HSC elements"},
        {49, 28, 3, 44, "CS of code 49: 44 words"},
        {36, 28, 3, 6, "2600 group: the CS word 5 the build writes"},
        {54, 29, 2, 17, "IOS of code 54"},
        {49, 21, 400, 400, "a longer file keeps its length"},
        {10, 23, 0, 256 * 8, "first tiers: 256 elements"},
    };
    for (const auto& row : rows) {
        StationWorld world;
        CEmuPlc plc("C:\\P.KWD(01)");
        plc.m_plctype.proctype = row.code;
        // The third argument is 0 in every row, so only type, group and data words vary.
        EXPECT_EQ(project::FunctionFileWords(plc, row.type, 0, row.dataWords), row.expected) << row.label;
    }
}

}  // namespace
