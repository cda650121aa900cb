// Loading program archives (.PQZ) written by our archive writer: what the image holds afterwards,
// the messages of every check, file errors, and damaged archives.
#include "project/archive_reader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>

#include "project/byte_reader.h"
#include "project/project_loader.h"
#include "sample_projects.h"
#include "support/station_recorder.h"
#include "tools/projwriter/archive_writer.h"

using namespace image;

namespace pw = projwriter;

namespace {

// These texts are compared exactly, including the double space and the trailing spaces.
const char* const kNotCompiled = "This KRV740 program must be  compiled before it can be emulated.  ";
const char* const kUnsupported = "This processor type is not currently supported.";
const char* const kCorrupt = "File is corrupt";
const char* const kIoShort = "Error Reading I/O Info in PQZ File! File is corrupt!";
const char* const kGFileShort = "Error Reading PQZ G File Data Information! File is corrupt!";
const char* const kProduct = "Quarnel Rizuvuv740";

// Every text a load of an archive may show.
const std::set<std::string> kMessages = {kNotCompiled,
                                         kUnsupported,
                                         kCorrupt,
                                         kIoShort,
                                         kGFileShort,
                                         "File Is Not KRV740",
                                         "File is corrupt (bad data file count)",
                                         "File is corrupt (bad element count)",
                                         "File is corrupt (bad program file count)"};

// The sample project with files 0 and 1 as long as its I/O modules make them (one output word,
// two input words on the first tiers), so that both file forms hold the same data.
pw::ProjectSpec Consistent(uint8_t code) {
    auto spec = samples::Project(code);
    // File 0 gets one element with one data word and two force words, which matches one output
    // word from the I/O modules, so the archive and project forms hold the same data.
    spec.data.files[0]->elements = 1;
    spec.data.files[0]->data = {0x0011};
    spec.data.files[0]->forces = {0x0001, 0x0003};
    return spec;
}

// The fixture loads raw archive bytes into plc through LoadArchiveBytes. Message boxes land in
// world.ui, and BoxTexts lists their texts in order.
class ArchiveLoad : public ::testing::Test {
protected:
    int Load(const std::vector<uint8_t>& bytes) { return project::LoadArchiveBytes(plc, bytes); }
    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> texts;
        for (const auto& b : world.ui.boxes) texts.push_back(b.text);
        return texts;
    }
    static std::vector<uint16_t> Words(const FileTableEntry& e) {
        // Copies WordCapacity words from the file's start, so the comparison covers the file's
        // whole capacity.
        return std::vector<uint16_t>(e.m_start.get(), e.m_start.get() + e.WordCapacity());
    }

    StationWorld world;
    CEmuPlc plc{"C:\\WORK\\LINE2.PQZ(05)"};
};

// ---------------------------------------------------------------- one archive of each group

struct GroupRow {
    // code is the processor type; outWords and inWords are the lengths that files 0 and 1 must
    // take from the I/O modules.
    uint8_t code;
    uint32_t outWords, inWords;
    const char* label;
};

class ArchiveLoadGroup : public ArchiveLoad, public ::testing::WithParamInterface<GroupRow> {};

TEST_P(ArchiveLoadGroup, ImageHoldsWhatWasWritten) {
    const GroupRow row = GetParam();
    CPlcType type;
    type.proctype = row.code;
    auto spec = samples::Project(row.code);
    pw::ArchiveSpec extra;
    // The G-file lists and the first 2600 rack byte are written for every group; the checks below
    // show which groups keep them.
    extra.gfiles = {{1, 2, 3}, {}, {4}};
    extra.racks2600[0] = 9;
    spec.io = samples::Project(10).io;
    // Byte 0x77 in slot 2's block shows whether slot blocks are kept: only tier 2 and up keep it,
    // the others hold 0.
    std::get<pw::Io740Spec>(spec.io.family).slots[2].block[0] = 0x77;
    ASSERT_EQ(Load(pw::BuildArchiveFile(spec, extra)), 1) << row.label;
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{});

    EXPECT_EQ(plc.m_plctype.proctype, row.code);
    // The series revision is 0x40 for code 36 only; the other groups have 0.
    EXPECT_EQ(plc.m_plctype.seriesrev, row.code == 36 ? 0x40 : 0);
    EXPECT_EQ(plc.m_plctype.m_identity[0], 'K') << "the identity is kept whole";
    EXPECT_EQ(plc.m_plctype.prgid, samples::kProgramId);
    EXPECT_EQ(plc.m_procword, samples::kProgramId);

    // Files 0 and 1: as many words as the modules have, then their forces.
    EXPECT_EQ(plc.m_dfilecount, 9);
    // The written words are cut or padded with zeros to the module-driven lengths: one output word
    // keeps {0x0011}, two keep both words.
    std::vector<uint16_t> out = {0x0011, 0x0022}, in = {0x0100, 0x0200, 0, 0};
    out.resize(row.outWords);
    in.resize(row.inWords);
    EXPECT_EQ(Words(plc.GetDataFile(0)), out);
    EXPECT_EQ(Words(plc.GetDataFile(1)), in);
    EXPECT_EQ(plc.GetDataFile(0).m_esize, row.outWords);
    // Forces are two words per data word, {1, 3} for the first and {0, 0xFFFF} for the second, cut
    // to the group's output length; the force lengths are four bytes per word.
    std::vector<uint16_t> outForce = {1, 3, 0, 0xFFFF};
    outForce.resize(2 * row.outWords);
    EXPECT_EQ(plc.m_outforce, outForce);
    EXPECT_EQ(plc.m_outforcelen, 4 * row.outWords);
    EXPECT_EQ(plc.m_inforcelen, 4 * row.inWords);
    EXPECT_EQ(plc.m_inforce[1], 0xFFFF);

    // Other files as written; the status file keeps its own length here (Open extends it).
    EXPECT_EQ(Words(plc.GetDataFile(7)), (std::vector<uint16_t>{1, 2, 3, 4}));
    EXPECT_EQ(Words(plc.GetDataFile(2)), (std::vector<uint16_t>{0, 0, 0, 0, 7}));
    EXPECT_EQ(plc.GetDataFile(4).m_wsize, 12);
    EXPECT_EQ(plc.GetDataFile(9).m_type, 8);
    EXPECT_EQ(plc.GetDataFile(8).m_wsize, 0);
    EXPECT_EQ(plc.m_datatblsize,
              static_cast<int32_t>(2 * (row.outWords + row.inWords)) + 10 + 4 + 12 + 6 + 6 + 8 + 0 + 4);
    // Every data file must sit at the image offset of the sample layout, and so must both force
    // tables.
    for (uint32_t f = 0; f < samples::kDataFiles; ++f)
        EXPECT_EQ(plc.GetDataFile(f).m_imofs, samples::ImageOffset(f)) << f;
    EXPECT_EQ(plc.m_dOutForceImageOffset, samples::kOutForceOffset);
    EXPECT_EQ(plc.m_dInForceImageOffset, samples::kInForceOffset);

    // I/O block and the archive-only parts.
    const uint8_t* io = plc.GetIoConfigBlock();
    EXPECT_EQ(io[4], 0x05);
    EXPECT_EQ(io[6 + 4], 0x13);
    EXPECT_EQ(io[6 + 1], 1);
    ASSERT_NE(plc.m_ioconfig, nullptr);
    EXPECT_EQ(plc.m_ioconfig->IsSlotUsed(1), 1);
    // Rack 0 comes from the 2600 rack byte only for the 2600 group; the others keep 5.
    EXPECT_EQ(plc.m_slotblocks[2][0], type.IsTier2Up() ? 0x77 : 0);
    EXPECT_EQ(plc.m_racks[0], type.Is2600() ? 9 : 5);

    // Program files: the ladder file with its rung starts, the file without code.
    EXPECT_EQ(plc.m_pfilecount, 3);
    // Five rungs in all, three of them in ladder file 2, whose rung starts fall at code offsets 2
    // and 3 for rungs 1 and 2.
    EXPECT_EQ(plc.m_totalrungs, 5);
    const FileTableEntry& main = plc.GetProgramFile(2);
    EXPECT_EQ(main.m_type, 1);
    ASSERT_EQ(main.m_wsize, 6);
    EXPECT_EQ(std::vector<uint8_t>(main.Code(), main.Code() + 6), (std::vector<uint8_t>{8, 1, 1, 8, 8, 1}));
    ASSERT_EQ(main.m_rcount, 3);
    EXPECT_EQ(main.m_rlist[1].startaddr, 2u);
    EXPECT_EQ(main.m_rlist[2].startaddr, 3u);
    EXPECT_EQ(plc.GetProgramFile(3).m_type, 3);
    EXPECT_EQ(plc.GetProgramFile(3).m_wsize, 0);
    EXPECT_EQ(plc.m_prgbufsize, 1 + 6);

    // Channel characters come with tier 3 and above only.
    const bool chars = type.IsTier3Up();
    // Without channel blocks the terminator stays 0xFF and the appended character 0x0D.
    EXPECT_EQ(plc.m_termchars[1], chars ? 0x0A : 0xFF);
    EXPECT_EQ(plc.m_appendchars[0], chars ? 0x2A : 0x0D);
    EXPECT_EQ(plc.m_comprecsize, static_cast<int32_t>(plc.m_comprec.size()));
}

// One instance per group: tier 1 (10), type 26, tier 3 (27) and the 2600 group (36), each with its
// expected file 0 and 1 lengths.
INSTANTIATE_TEST_SUITE_P(Groups, ArchiveLoadGroup,
                         ::testing::Values(GroupRow{10, 1, 2, "tier 1"}, GroupRow{26, 1, 2, "type 26"},
                                           GroupRow{27, 1, 2, "tier 3"}, GroupRow{36, 2, 4, "2600 group"}));

// One description written both ways gives the same station.
TEST_F(ArchiveLoad, ArchiveAndProjectLoadAlike) {
    for (uint8_t code : {10, 27}) {
        SCOPED_TRACE(static_cast<int>(code));
        const auto spec = Consistent(code);
        CEmuPlc a("C:\\A.PQZ(01)"), b("C:\\B.KWD(01)");
        ASSERT_EQ(project::LoadArchiveBytes(a, pw::BuildArchiveFile(spec)), 1);
        ASSERT_EQ(project::LoadProjectBytes(b, pw::BuildProjectFile(spec)), 1);
        ASSERT_EQ(a.m_dfilecount, b.m_dfilecount);
        // The bound includes m_dfilecount itself, so the highest file number is compared too.
        for (uint32_t f = 0; f <= a.m_dfilecount; ++f) {
            if (f == 2) continue;  // the project build extends the status file at once
            const FileTableEntry& x = a.GetDataFile(f);
            const FileTableEntry& y = b.GetDataFile(f);
            EXPECT_EQ(x.m_type, y.m_type) << f;
            EXPECT_EQ(x.m_esize, y.m_esize) << f;
            EXPECT_EQ(x.m_imofs, y.m_imofs) << f;
            ASSERT_EQ(x.m_wsize, y.m_wsize) << f;
            if (x.m_wsize) {
                EXPECT_EQ(Words(x), Words(y)) << f;
            }
        }
        EXPECT_EQ(a.m_outforce, b.m_outforce);
        EXPECT_EQ(a.m_inforce, b.m_inforce);
        EXPECT_EQ(a.m_dOutForceImageOffset, b.m_dOutForceImageOffset);
        EXPECT_EQ(a.m_dInForceImageOffset, b.m_dInForceImageOffset);
        EXPECT_EQ(a.m_comprec, b.m_comprec);
        EXPECT_EQ(a.m_procword, b.m_procword);
        // The first 186 bytes of the I/O configuration blocks must match byte for byte.
        EXPECT_TRUE(std::equal(a.GetIoConfigBlock(), a.GetIoConfigBlock() + 186, b.GetIoConfigBlock()));
        const FileTableEntry& x = a.GetProgramFile(2);
        const FileTableEntry& y = b.GetProgramFile(2);
        ASSERT_EQ(x.m_wsize, y.m_wsize);
        EXPECT_TRUE(std::equal(x.Code(), x.Code() + x.m_wsize, y.Code()));
        // Rung start addresses must agree for each rung of ladder file 2.
        for (uint32_t r = 0; r < x.m_rcount; ++r) EXPECT_EQ(x.m_rlist[r].startaddr, y.m_rlist[r].startaddr);
        // The first tiers' archives carry no channel blocks.
        if (code == 27) {
            EXPECT_EQ(a.m_termchars[1], b.m_termchars[1]);
            EXPECT_EQ(a.m_appendchars[1], b.m_appendchars[1]);
        }
    }
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{});
}

// ---------------------------------------------------------------- every check's message

TEST_F(ArchiveLoad, EdgeCases) {
    // A row names a sample, an edit of what is written, damage done to the written bytes, and then
    // either the expected message text or a check that runs after a successful load.
    struct Row {
        const char* label;
        uint8_t code;
        std::function<void(pw::ProjectSpec&, pw::ArchiveSpec&)> edit;
        std::function<void(std::vector<uint8_t>&, const pw::ArchiveLayout&)> damage;
        const char* text;                     // nullptr: loads
        std::function<void(CEmuPlc&)> check;  // after a load
    };
    auto none = [](pw::ProjectSpec&, pw::ArchiveSpec&) {};
    auto intact = [](std::vector<uint8_t>&, const pw::ArchiveLayout&) {};
    // Cuts need the compiled-section check out of the way: it looks at the length first.
    auto cutAt = [](std::function<size_t(const pw::ArchiveLayout&)> where) {
        return [where](std::vector<uint8_t>& b, const pw::ArchiveLayout& l) {
            b.resize(where(l));
            project::StoreU32(b.data() + 12, 0);
        };
    };
    const Row rows[] = {
        {"first word 21", 10, none, [](auto& b, auto&) { b[0] = 21; }, "File Is Not KRV740", nullptr},
        {"shorter than the header", 10, none, [](auto& b, auto&) { b.resize(12); }, "File Is Not KRV740",
         nullptr},
        {"unsupported processor", 23, none, intact, kUnsupported, nullptr},
        {"small controller without a modular record", 49, none, intact, kUnsupported, nullptr},
        {"data-file count 2", 10, [](auto&, auto& x) { x.dataFileCount = 2; }, intact,
         "File is corrupt (bad data file count)", nullptr},
        {"data-file count 257", 10, [](auto&, auto& x) { x.dataFileCount = 257; }, intact,
         "File is corrupt (bad data file count)", nullptr},
        {"data-file count 3", 10, [](auto&, auto& x) { x.dataFileCount = 3; }, intact, nullptr,
         [](CEmuPlc& p) {
             // A data-file count of 3 is not refused: the station ends with m_dfilecount 2, and
             // file 3 has type 0.
             EXPECT_EQ(p.m_dfilecount, 2);
             EXPECT_EQ(p.GetDataFile(3).m_type, 0);
         }},
        {"element count 257", 10, none,
         [](auto& b, auto& l) { project::StoreU16(b.data() + l.dataFiles[3] + 2, 257); },
         "File is corrupt (bad element count)", nullptr},
        {"element count 256", 10, [](auto& s, auto&) { s.data.files[7]->elements = 256; }, intact, nullptr,
         [](CEmuPlc& p) { EXPECT_EQ(p.GetDataFile(7).m_esize, 256); }},
        {"program count word 0x0101", 10, [](auto&, auto& x) { x.programCountWord = 0x0101; }, intact,
         "File is corrupt (bad program file count)", nullptr},
        {"program count word 0x0102", 10, [](auto&, auto& x) { x.programCountWord = 0x0102; }, intact,
         nullptr,
         [](CEmuPlc& p) {
             // Count word 0x0101 is refused, while 0x0102 loads with two program files and leaves
             // file 3 without a type.
             EXPECT_EQ(p.m_pfilecount, 2);
             EXPECT_EQ(p.GetProgramFile(3).m_type, 0);
         }},
        {"file 1 type byte 0x00", 10, none, [](auto& b, auto& l) { b[l.dataFiles[1]] = 0x00; }, kCorrupt,
         nullptr},
        {"type byte high bits", 10, none, [](auto& b, auto& l) { b[l.dataFiles[1]] = 0xF1; }, nullptr,
         nullptr},
        {"header word 4 is 0", 10, [](auto&, auto& x) { x.headerWord4 = 0; }, intact, kCorrupt, nullptr},
        {"compiled offset + K equals the length", 10, none,
         [](auto& b, auto&) { project::StoreU32(b.data() + 12, static_cast<uint32_t>(b.size() - 44)); },
         kNotCompiled, nullptr},
        {"compiled offset + K wraps in 32 bits", 27, none,
         [](auto& b, auto&) { project::StoreU32(b.data() + 12, 0xFFFFFFFFu - 100); }, kNotCompiled, nullptr},
        {"record shorter than 72 bytes", 10, none,
         [](auto& b, auto& l) { project::StoreU16(b.data() + l.record + 70, 71); }, kNotCompiled, nullptr},
        {"directory past the record", 10, none,
         [](auto& b, auto& l) { project::StoreU16(b.data() + l.record + 70, 72 + 8 * 5); }, kNotCompiled,
         nullptr},
        {"record past the end", 10, none,
         [](auto& b, auto& l) { project::StoreU16(b.data() + l.record + 70, 0xFFFF); }, kCorrupt, nullptr},
        {"program id is taken from the record", 10, none,
         [](auto& b, auto& l) { project::StoreU16(b.data() + l.record + 42, 0x4321); }, nullptr,
         [](CEmuPlc& p) { EXPECT_EQ(p.m_procword, 0x4321); }},
        {"program section past the end", 10, none,
         [](auto& b, auto&) { project::StoreU32(b.data() + 8, static_cast<uint32_t>(b.size() + 1)); },
         kCorrupt, nullptr},
        {"rung longer than the file", 10, none,
         [](auto& b, auto& l) { project::StoreU16(b.data() + l.programFiles[2] + 14, 0xFFFF); }, kCorrupt,
         nullptr},
        {"rung without its end", 10,
         [](auto& s, auto&) { s.programs.files[2]->rungs[2]->elements.pop_back(); }, intact, kNotCompiled,
         nullptr},
        {"rack bytes cut", 10, none, cutAt([](auto& l) { return l.racks + 2; }), kIoShort, nullptr},
        {"slot records cut", 10, none, cutAt([](auto& l) { return l.slotRecords + 100; }), kIoShort, nullptr},
        {"type 26 G-file block cut", 26,
         [](auto&, auto& x) {
             // G-file 1 gets four words and the cut falls inside them, after two 2-byte words and
             // four more bytes.
             x.gfiles = {{}, {1, 2, 3, 4}};
         },
         cutAt([](auto& l) { return l.gfiles + 2 + 2 + 4; }), kGFileShort, nullptr},
        {"type 26 G-file count cut", 26, none, cutAt([](auto& l) { return l.gfiles + 31; }), kGFileShort,
         nullptr},
        {"2600 bytes cut", 36, none, cutAt([](auto& l) { return l.racks2600 + 3; }), kCorrupt, nullptr},
        {"data words cut", 10, none, cutAt([](auto& l) { return l.dataFiles[7] + 6; }), kCorrupt, nullptr},
        {"channel block cut", 27, none, cutAt([](auto& l) { return l.channels + 10; }), kCorrupt, nullptr},
        {"channel 1 shorter than six words", 27,
         [](auto&, auto& x) {
             // A channel 1 block of five words still loads, with terminator 0xFF and appended
             // character 0x0A instead of the block's words.
             x.channelBlocks = std::vector<std::vector<uint16_t>>{{}, {1, 2, 3, 4, 5}};
         },
         intact, nullptr,
         [](CEmuPlc& p) {
             EXPECT_EQ(p.m_termchars[1], 0xFF);
             EXPECT_EQ(p.m_appendchars[1], 0x0A);
         }},
        {"a type-10 file has no elements in the table", 10,
         [](auto& s, auto&) { s.data.files[6] = samples::File(6, 10, 2); }, intact, nullptr,
         [](CEmuPlc& p) {
             // A type-10 file shows no elements in the table, and the words of file 7 that follows
             // it still read correctly.
             EXPECT_EQ(p.GetDataFile(6).m_type, 10);
             EXPECT_EQ(p.GetDataFile(6).m_esize, 0);
             EXPECT_EQ(p.GetDataFile(7).m_start[3], 4);
         }},
        {"any operating-system id", 27, [](auto&, auto& x) { x.systemId = 0xFFFFFFFF; }, intact, nullptr,
         nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        world.ui.boxes.clear();
        auto spec = samples::Project(row.code);
        // Codes for which samples::IsPikovandra holds, and code 23, are given the type-10 sample's
        // I/O.
        if (samples::IsPikovandra(row.code) || row.code == 23) spec.io = samples::Project(10).io;
        pw::ArchiveSpec extra;
        row.edit(spec, extra);
        pw::ArchiveLayout layout;
        auto bytes = pw::BuildArchiveFile(spec, extra, &layout);
        row.damage(bytes, layout);
        // Each row loads into a fresh station, so no state carries over between rows.
        CEmuPlc fresh("C:\\P.PQZ(01)");
        const int loaded = project::LoadArchiveBytes(fresh, bytes);
        // A refused load returns 0 and shows exactly one box: the expected text, the product
        // caption, MB_OK, owned by the host's main window.
        if (row.text) {
            EXPECT_EQ(loaded, 0);
            ASSERT_EQ(world.ui.boxes.size(), 1u);
            EXPECT_EQ(world.ui.boxes[0].text, row.text);
            EXPECT_EQ(world.ui.boxes[0].caption, kProduct);
            EXPECT_EQ(world.ui.boxes[0].owner, world.host.mainWindow);
            EXPECT_EQ(world.ui.boxes[0].flags, platform::MB_OK);
        } else {
            EXPECT_EQ(loaded, 1);
            EXPECT_EQ(BoxTexts(), std::vector<std::string>{});
            if (row.check) row.check(fresh);
        }
        // Loading from bytes never fills m_loaderror, whether the load succeeds or fails; the disk
        // tests show Open filling it.
        EXPECT_TRUE(fresh.m_loaderror.empty());
    }
}

// ---------------------------------------------------------------- files on disk

class ArchiveDisk : public ArchiveLoad {
protected:
    // The temporary folder is named after the process id. InstallProjectLoader replaces the
    // station loader, and TearDown puts world.loader back before the folder is removed.
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() / ("olvane_archive_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        project::InstallProjectLoader();
    }
    void TearDown() override {
        SetStationLoader(&world.loader);
        std::filesystem::remove_all(dir);
    }
    std::filesystem::path dir;
};

TEST_F(ArchiveDisk, OpenLoadsAnArchive) {
    const std::string path = (dir / "LINE2.PQZ").string();
    ASSERT_TRUE(pw::WriteFile(path, pw::BuildArchiveFile(samples::Project(27))));
    world.host.QueueStationNumber(5);
    CEmuPlc station(path + "(05)");
    // Open reads the file from disk and also sets up the timer stamps and the status file, which
    // loading bytes alone does not.
    EXPECT_EQ(station.Open(0), 1);
    EXPECT_EQ(station.m_plctype.proctype, 27);
    EXPECT_EQ(station.m_timerstamps.size(), 2u);
    ASSERT_NE(station.m_status, nullptr);
    EXPECT_EQ(station.m_status[1] & 0x1F, 1);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{});
}

TEST_F(ArchiveDisk, FileErrorsAreShownByOpen) {
    // A folder named like an archive makes the open fail with Access Denied.
    std::filesystem::create_directories(dir / "FOLDER.PQZ");
    struct Row {
        std::string path;
        std::string text;
    };
    const Row rows[] = {
        {(dir / "MISSING.PQZ").string(), "File Not Found : " + (dir / "MISSING.PQZ").string()},
        {(dir / "FOLDER.PQZ").string(), "Access Denied : " + (dir / "FOLDER.PQZ").string()},
        {(dir / "NOFOLDER" / "X.PQZ").string(), "File Not Found : " + (dir / "NOFOLDER" / "X.PQZ").string()},
    };
    for (const auto& row : rows) {
        world.ui.boxes.clear();
        CEmuPlc station(row.path + "(05)");
        station.m_station = 5;
        EXPECT_EQ(station.Open(0), 0) << row.path;
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{row.text});
        // The shown text is also stored in m_loaderror.
        EXPECT_EQ(station.m_loaderror, row.text);
    }
}

// FileErrorCauseOf maps errno values to cause numbers. Several values share one cause, zero gives
// 0, and unlisted values give 1. FormatFileError puts the cause's text before the path.
TEST(ArchiveFileError, CausesAndTexts) {
    struct Row {
        int err;
        int cause;
        const char* text;
    };
    const Row rows[] = {
        {0, 0, "No Error "},
        {ENOENT, 2, "File Not Found : "},
        {ENOTDIR, 3, "Invalid Path : "},
        {ENAMETOOLONG, 3, "Invalid Path : "},
        {ELOOP, 3, "Invalid Path : "},
        {EMFILE, 4, "Too Many Open Files : "},
        {ENFILE, 4, "Too Many Open Files : "},
        {EACCES, 5, "Access Denied : "},
        {EPERM, 5, "Access Denied : "},
        {EISDIR, 5, "Access Denied : "},
        {EIO, 10, "Hardware Failure : "},
        {ENOSPC, 13, "Target Disk is Full : "},
        {EFBIG, 1, "Unknown Error : "},
        {EINVAL, 1, "Unknown Error : "},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(project::FileErrorCauseOf(row.err), row.cause) << row.err;
        EXPECT_EQ(project::FormatFileError(row.cause, "/p/A.PQZ"), std::string(row.text) + "/p/A.PQZ");
    }
    const char* const texts[] = {"Invalid File Handle : ",      "Attempt to Remove Current Dir : ",
                                 "Target Directory is Full : ", "Seek Failure : ",
                                 "Hardware Failure : ",         "Sharing Violation : ",
                                 "Locking Violation : ",        "Target Disk is Full : ",
                                 "Seek Beyond End Of File : "};
    // Causes 6 to 14 have their own texts in order, and a cause outside the table, such as 99,
    // reads as Unknown Error.
    for (int cause = 6; cause <= 14; ++cause)
        EXPECT_EQ(project::FormatFileError(cause, ""), texts[cause - 6]) << cause;
    EXPECT_EQ(project::FormatFileError(99, "x"), "Unknown Error : x");

    // The text is cut at 255 bytes, never inside a character.
    const std::string prefix = "File Not Found : ";
    const std::string ascii(300, 'a');
    // With single-byte characters the text is simply cut at 255 bytes.
    EXPECT_EQ(project::FormatFileError(2, ascii), (prefix + ascii).substr(0, 255));
    std::string wide;
    while (wide.size() < 300) wide += "\xC3\xA9";  // two bytes each
    const std::string cut = project::FormatFileError(2, wide);
    // The 17-byte prefix is odd, so 238 bytes of whole two-byte pairs fill it to exactly 255. An
    // even prefix would leave room for only a lead byte, which is dropped, giving 254.
    EXPECT_EQ(cut.size(), prefix.size() % 2 ? 255u : 254u);
    EXPECT_NE(static_cast<uint8_t>(cut.back()), 0xC3);
}

// ---------------------------------------------------------------- damaged archives

// Every cut and every single-byte flip of a valid archive loads cleanly or ends in one of the
// reader's messages.
TEST(ArchiveCorrupt, EveryCutAndFlip) {
    StationWorld world;
    for (uint8_t code : {10, 26, 27, 36}) {
        pw::ArchiveSpec extra;
        extra.gfiles = {{1, 2}, {3}};
        const auto bytes = pw::BuildArchiveFile(samples::Project(code), extra);
        auto check = [&](const std::vector<uint8_t>& damaged, const std::string& what) {
            world.ui.boxes.clear();
            CEmuPlc plc("C:\\P.PQZ(01)");
            image::LoadFailure why;
            const int r = project::LoadArchiveBytes(plc, damaged, &why);
            // A load that succeeds must show no box at all.
            if (r == 1) {
                EXPECT_TRUE(world.ui.boxes.empty()) << what;
                return;
            }
            ASSERT_EQ(world.ui.boxes.size(), 1u) << what;
            // A failure shows exactly one box, and its text must be one of kMessages.
            EXPECT_TRUE(kMessages.count(world.ui.boxes[0].text)) << what << ": " << world.ui.boxes[0].text;
            // The debug line names the refusal and where in the file it was made; only the code
            // check of the built program has no place in the file.
            if (why.kind == "program code check failed") return;
            // The failure's kind must equal the shown text, and its offset must lie between 0 and
            // the damaged length.
            EXPECT_EQ(why.kind, world.ui.boxes[0].text) << what;
            EXPECT_GE(why.offset, 0) << what;
            EXPECT_LE(why.offset, static_cast<long long>(damaged.size())) << what;
        };
        for (size_t n = 0; n < bytes.size(); ++n)
            check(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n)),
                  "code " + std::to_string(code) + " cut at " + std::to_string(n));
        for (size_t i = 0; i < bytes.size(); ++i) {
            auto damaged = bytes;
            damaged[i] ^= static_cast<uint8_t>(0xA5 + i);
            check(damaged, "code " + std::to_string(code) + " flip at " + std::to_string(i));
        }
    }
}

}  // namespace
