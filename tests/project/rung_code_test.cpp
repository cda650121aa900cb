// Program files read for their code only (as the loader reads them) against the same files read
// with their rung trees: the same rungs, code and image, the same failures on every cut.
#include <gtest/gtest.h>

#include "project/image_build.h"
#include "project/rung_model.h"
#include "support/station_recorder.h"
#include "tests/project/archive_error.h"
#include "tools/projwriter/project_writer.h"

using namespace image;
using namespace project;

namespace pw = projwriter;

namespace {

// Builds an instruction spec whose code defaults to the single opcode byte, cut to its low 8 bits:
// Ins(1) gives code {1}, while Ins(4, {4, 1, 2}) keeps the three given bytes.
pw::InsSpec Ins(uint16_t opcode, std::vector<uint8_t> code = {}) {
    pw::InsSpec i;
    i.opcode = opcode;
    i.code = code.empty() ? std::vector<uint8_t>{static_cast<uint8_t>(opcode)} : code;
    return i;
}

// Slots 0 and 1 stay null, slot 2 holds the given rungs, and slot 3 is a fixed file with one rung
// of code {4, 1, 2, 1}. Every case therefore also checks a file whose code does not change with
// the case.
pw::ProgramsSpec Files(uint16_t schema, std::vector<std::optional<pw::RungSpec>> rungs,
                       std::string fileClass = "CLadFile") {
    pw::ProgramsSpec p;
    p.schema = schema;
    p.fileClass = std::move(fileClass);
    pw::ProgFileSpec main;
    main.rungs = std::move(rungs);
    pw::ProgFileSpec second;
    second.number = 3;
    pw::RungSpec r;
    r.elements = {Ins(4, {4, 1, 2}), Ins(1)};
    second.rungs = {r};
    p.files = {std::nullopt, std::nullopt, main, second};
    return p;
}

std::vector<uint8_t> Serialized(const pw::ProgramsSpec& p) {
    pw::StoreArchive ar;
    pw::WriteProgHolder(ar, p);
    return ar.Take();
}

// Reads one CProgHolder in the chosen rung-tree mode. When asked, it reports the bytes the archive
// left unread, which the tests expect to be 0 after a whole stream.
std::unique_ptr<CProgHolder> Read(const std::vector<uint8_t>& bytes, CLoadArchive::RungTrees trees,
                                  size_t* left = nullptr) {
    CLoadArchive ar(bytes, trees);
    auto holder = ar.ReadObjectOf<CProgHolder>();
    if (left) *left = ar.Remaining();
    return holder;
}

// The buffer starts at the size the file reports, then shrinks to the count EmitRung returns. Two
// rungs therefore compare by the bytes actually emitted.
std::vector<uint8_t> RungBytes(const CProgFile& f, uint32_t j) {
    std::vector<uint8_t> out(f.GetRungCodeSize(j));
    out.resize(f.EmitRung(j, out));
    return out;
}

// A stream whose instruction keeps another instruction in its dropped array: that one's code
// belongs to no rung.
std::vector<uint8_t> NestedInstructionStream() {
    pw::StoreArchive ar;
    ar.BeginObject("CProgHolder", 126);
    // Three file slots: two nulls, then the ladder file read as file 2.
    ar.Count(3);
    ar.Null();
    ar.Null();
    ar.BeginObject("CLadFile", 126);
    // Only the first four of the 14 header bytes are set; the rest are zero.
    const uint8_t header[14] = {1, 0, 1, 0};
    ar.Raw(header);
    ar.Word(2);
    ar.String("MAIN");
    ar.Count(1);
    ar.BeginObject("CRung", 126);
    ar.BeginObject("CBranchLeg", 126);
    ar.Count(2);
    // The outer instruction's own code {7, 1, 2} follows its dropped array. The inner
    // instruction's {9, 9} comes first in the stream but belongs to no rung.
    ar.BeginObject("CIns", 126);
    ar.Count(1);  // the dropped array, holding an instruction of its own
    ar.BeginObject("CIns", 126);
    ar.Count(0);
    ar.Word(1);
    ar.Word(9);
    ar.Word(0);
    ar.Word(0);
    ar.Word(2);
    ar.Raw(std::vector<uint8_t>{9, 9});
    ar.Word(1);
    ar.Word(7);
    ar.Word(0);
    ar.Word(0);
    ar.Word(3);
    ar.Raw(std::vector<uint8_t>{7, 1, 2});
    ar.BeginObject("CIns", 126);
    ar.Count(0);
    ar.Word(0);  // no explicit code: the opcode byte
    // The file code {7, 1, 2, 1} expected further down ends with this instruction's single byte.
    ar.Word(1);
    ar.Word(0);
    ar.Word(0);
    ar.Word(0);  // rung words and texts
    ar.Word(0);
    ar.Word(1);
    ar.Word(0);
    ar.Dword(0);
    return ar.Take();
}

// The label tags every failure message, so a bad row can be found among the many cases in one
// loop.
struct CaseRow {
    const char* label;
    std::vector<uint8_t> stream;
};

std::vector<CaseRow> Cases() {
    auto branch = std::make_shared<pw::BranchSpec>();
    auto inner = std::make_shared<pw::BranchSpec>();
    // One leg holds an instruction and one is empty; this inner branch then sits inside the first
    // leg of the outer branch.
    inner->legs = {{Ins(12, {12, 4})}, {}};
    // Three legs, the middle one empty, so both reading modes must agree on legs with no code
    // between non-empty ones.
    branch->legs = {{Ins(10, {10, 1}), inner}, {}, {Ins(11, {11, 2, 3})}};
    pw::RungSpec nested;
    nested.elements = {Ins(2, {2, 9}), branch, Ins(1)};
    pw::InsSpec implicit = Ins(39);
    // This instruction is stored without explicit code, so its code must come from its opcode in
    // both modes.
    implicit.explicitCode = false;
    pw::RungSpec flat;
    flat.elements = {Ins(57, {57, 3, 0, 1}), implicit, Ins(1)};
    pw::RungSpec nullRoot;
    nullRoot.nullRoot = true;
    pw::RungSpec texts = flat;
    texts.hasTexts = true;
    texts.text1 = "a rung comment longer than a short string";
    pw::InsSpec msg = Ins(89, {89, 5});
    // The message setup record is written with hops and a block length. The schema-103 row writes
    // the same message at an older schema.
    msg.setup.hops = 2;
    msg.setup.blockLength = 3;
    pw::RungSpec message;
    message.elements = {msg, Ins(1)};
    pw::RungSpec empty;

    // Each row varies the schema, the file class or the rung shape. The last row is the hand-built
    // stream with an instruction inside a dropped array.
    return {
        {"flat rungs", Serialized(Files(126, {flat, flat}))},
        {"nested branches with empty legs", Serialized(Files(126, {nested, flat}))},
        {"null rung and null root", Serialized(Files(126, {flat, std::nullopt, nullRoot, empty, flat}))},
        {"rung texts", Serialized(Files(116, {texts, flat}))},
        {"message record with hops", Serialized(Files(126, {message, nested}))},
        {"message at schema 103", Serialized(Files(103, {message}))},
        {"schema 95", Serialized(Files(95, {nested}))},
        {"program file at schema 97", Serialized(Files(97, {flat, nested}, "CProgFile"))},
        {"program file at schema 98 keeps no rungs", Serialized(Files(98, {flat}, "CProgFile"))},
        {"no rungs", Serialized(Files(126, {}))},
        {"instruction inside a dropped array", NestedInstructionStream()},
    };
}

TEST(RungCode, CodeOnlyGivesWhatTheTreesGive) {
    for (const auto& row : Cases()) {
        // Both counts start at 1 rather than 0, so the zero expectations below pass only on the
        // value Read writes.
        size_t leftTree = 1, leftCode = 1;
        auto tree = Read(row.stream, CLoadArchive::RungTrees::Keep, &leftTree);
        auto code = Read(row.stream, CLoadArchive::RungTrees::CodeOnly, &leftCode);
        ASSERT_NE(tree, nullptr) << row.label;
        ASSERT_NE(code, nullptr) << row.label;
        EXPECT_EQ(leftTree, 0u) << row.label;
        EXPECT_EQ(leftCode, 0u) << row.label;
        EXPECT_EQ(code->GetFileCount(), tree->GetFileCount()) << row.label;
        EXPECT_EQ(code->GetTotalRungs(), tree->GetTotalRungs()) << row.label;
        EXPECT_EQ(code->GetCodeSize(), tree->GetCodeSize()) << row.label;
        for (int n = 0; n < 4; ++n) {
            const CProgFile* t = tree->GetFile(n);
            const CProgFile* c = code->GetFile(n);
            ASSERT_EQ(c == nullptr, t == nullptr) << row.label << " file " << n;
            if (!t) continue;
            EXPECT_EQ(c->GetRungCount(), t->GetRungCount()) << row.label << " file " << n;
            EXPECT_EQ(c->BuildCode(), t->BuildCode()) << row.label << " file " << n;
            // The loop runs one past the last rung. At that index the tree gives null, and
            // code-only must answer no rung, size 0 and no bytes.
            for (uint32_t j = 0; j <= t->GetRungCount(); ++j) {
                EXPECT_EQ(c->HasRung(j), t->GetRung(j) != nullptr) << row.label << " rung " << j;
                EXPECT_EQ(c->GetRungCodeSize(j), t->GetRung(j) ? t->GetRung(j)->GetCodeSize() : 0u)
                    << row.label << " rung " << j;
                EXPECT_EQ(RungBytes(*c, j), RungBytes(*t, j)) << row.label << " rung " << j;
            }
        }

        // The image built from either is the same.
        StationWorld world;
        // Each tree gets its own station, so the two builds share no image state.
        CEmuPlc fromTree("C:\\P.KWD(01)"), fromCode("C:\\P.KWD(02)");
        project::BuildProgramFiles(fromTree, *tree);
        project::BuildProgramFiles(fromCode, *code);
        EXPECT_EQ(fromCode.m_prgbufsize, fromTree.m_prgbufsize) << row.label;
        EXPECT_EQ(fromCode.m_totalrungs, fromTree.m_totalrungs) << row.label;
        // Program file numbers start at 1 and run up to the file count. Each file's code words and
        // rung start addresses must match between the two builds.
        for (uint32_t n = 1; n <= fromTree.m_pfilecount; ++n) {
            const FileTableEntry& t = fromTree.GetProgramFile(n);
            const FileTableEntry& c = fromCode.GetProgramFile(n);
            ASSERT_EQ(c.m_wsize, t.m_wsize) << row.label;
            ASSERT_EQ(c.m_rcount, t.m_rcount) << row.label;
            EXPECT_TRUE(std::equal(c.Code(), c.Code() + c.m_wsize, t.Code())) << row.label;
            for (uint32_t j = 0; j < t.m_rcount; ++j)
                EXPECT_EQ(c.m_rlist[j].startaddr, t.m_rlist[j].startaddr) << row.label << " rung " << j;
        }
    }
}

TEST(RungCode, InstructionsInsideADroppedArrayAddNoCode) {
    auto code = Read(NestedInstructionStream(), CLoadArchive::RungTrees::CodeOnly);
    // The dropped array's {9, 9} is absent. Only the outer instruction's bytes and the last
    // instruction's byte make up the file.
    EXPECT_EQ(code->GetFile(2)->BuildCode(), (std::vector<uint8_t>{7, 1, 2, 1}));
}

// Every cut of every case fails the same way, at the same place, in both forms.
TEST(RungCode, CutStreamsFailAlike) {
    for (const auto& row : Cases()) {
        // Every prefix strictly shorter than the stream is tried, from empty up to one byte short.
        for (size_t cut = 0; cut < row.stream.size(); ++cut) {
            const std::vector<uint8_t> part(row.stream.begin(), row.stream.begin() + cut);
            // Gives the error kind and offset of the throw, or {-1, 0} when the read does not
            // throw.
            auto failure = [&](CLoadArchive::RungTrees trees) -> std::pair<int, size_t> {
                try {
                    Read(part, trees);
                } catch (const ArchiveError& e) {
                    return {static_cast<int>(e.kind()), e.offset()};
                }
                return {-1, 0};
            };
            const auto tree = failure(CLoadArchive::RungTrees::Keep);
            // The tree read must fail on every cut. The code-only read must then fail with the
            // same kind at the same offset.
            EXPECT_NE(tree.first, -1) << row.label << " cut " << cut;
            EXPECT_EQ(failure(CLoadArchive::RungTrees::CodeOnly), tree) << row.label << " cut " << cut;
        }
    }
}

// Class records past the first 256 indexes are found as well as the early ones.
TEST(RungCode, ClassRecordsAfterManyObjects) {
    pw::StoreArchive ar;
    ar.BeginObject("CBranchLeg", 126);
    ar.Count(302);
    // Three hundred instructions push the archive's indexes past 256 before the first CBranch
    // class record appears.
    for (int i = 0; i < 300; ++i) {
        ar.BeginObject("CIns", 126);
        ar.Count(0);
        ar.Word(0);
        ar.Word(1);
        ar.Word(0);
        ar.Word(0);
    }
    const uint32_t branchClass = ar.NextIndex();
    ASSERT_GT(branchClass, 256u);
    // The second CBranch refers to the class record made by the first, at an index above 256.
    for (int i = 0; i < 2; ++i) {
        ar.BeginObject("CBranch", 126);
        ar.Count(0);
    }
    for (auto trees : {CLoadArchive::RungTrees::Keep, CLoadArchive::RungTrees::CodeOnly}) {
        CLoadArchive in(ar.Bytes(), trees);
        auto leg = in.ReadObjectOf<CBranchLeg>();
        EXPECT_EQ(in.Remaining(), 0u);
        if (trees == CLoadArchive::RungTrees::Keep) {
            ASSERT_EQ(leg->m_children.size(), 302u);
            // The last child reads as a branch only if the late class tag resolved to CBranch.
            EXPECT_EQ(leg->m_children[301]->IsBranch(), 1);
        }
    }
    // A class tag naming an object past 256, and one naming nothing yet.
    for (uint16_t index : {uint16_t(300), uint16_t(branchClass + 10)}) {
        auto bytes = ar.Bytes();
        bytes.resize(bytes.size() - 2);  // the second branch's count
        bytes.resize(bytes.size() - 2);  // and its class tag
        // The index is written low byte first with 0x80 set on the high byte: 300 (0x012C) becomes
        // 0x2C, 0x81. The two zero bytes after it are the count.
        bytes.push_back(static_cast<uint8_t>(index));
        bytes.push_back(static_cast<uint8_t>(0x80 | (index >> 8)));
        bytes.push_back(0);
        bytes.push_back(0);
        // Both an index that names an object rather than a class and an index not yet given must
        // fail as BadIndex.
        EXPECT_EQ(ErrorKindOf([&] {
                      CLoadArchive in(bytes);
                      in.ReadObjectOf<CBranchLeg>();
                  }),
                  ArchiveErrorKind::BadIndex)
            << index;
    }
}

}  // namespace
