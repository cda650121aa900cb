/*
 * Checks the binary object-stream reader CLoadArchive against bytes built by the test writer
 * StoreArchive or typed in by hand. The cases cover text length forms, length and count limits,
 * class and object index tags, nesting depth and truncation. Each case hands its bytes to a fresh
 * CLoadArchive and compares either the decoded value or the kind of ArchiveError thrown. A reader
 * change that alters an error kind, or that consumes a different number of bytes, therefore shows
 * up here.
 */
#include "project/object_stream.h"

#include <gtest/gtest.h>

#include "project/proc_records.h"
#include "project/rung_model.h"
#include "tests/project/archive_error.h"
#include "tools/projwriter/project_writer.h"

using namespace project;

using projwriter::StoreArchive;
using projwriter::TextForm;

namespace {

// Reads one string from the start of the bytes and ignores anything after it, so callers of this
// helper do not learn whether the whole buffer was consumed.
std::string ReadText(const std::vector<uint8_t>& bytes) {
    CLoadArchive ar(bytes);
    return ar.ReadString();
}

// Runs one ReadObject limited to the allowed classes inside ErrorKindOf and returns the
// ArchiveErrorKind it reports; the archive is built inside the lambda so each call starts from
// index 0.
ArchiveErrorKind ErrorOf(const std::vector<uint8_t>& bytes,
                         std::initializer_list<const CStreamClass*> allowed) {
    return ErrorKindOf([&] {
        CLoadArchive ar(bytes);
        ar.ReadObject(allowed);
    });
}

TEST(ObjectStream, TextForms) {
    struct Row {
        std::string text;
        TextForm form;
        const char* label;
    };
    // Each row writes the text in the named length form and expects the same text back, so the
    // reader must accept every form the writer can produce, including a longer form chosen for a
    // length a shorter one could hold; the 0xFFFE row checks that this value, met in the 32-bit
    // form, is taken as a length and not as a marker.
    const Row rows[] = {
        {"", TextForm::Shortest, "empty"},
        {"DN", TextForm::Shortest, "short"},
        {std::string(254, 'a'), TextForm::Shortest, "254 in one byte"},
        {std::string(255, 'b'), TextForm::Word, "0xFF then word 255"},
        {std::string(300, 'c'), TextForm::Dword, "0xFF 0xFFFF then dword"},
        {std::string(65536, 'd'), TextForm::Dword, "65536 characters"},
        {std::string(0xFFFE, 'e'), TextForm::Dword, "0xFFFE in the 32-bit form is a length"},
        {std::string(300, 'f'), TextForm::Wide, "long 16-bit text"},
        {"wide text", TextForm::Wide, "16-bit characters"},
    };
    for (const auto& row : rows) {
        StoreArchive ar;
        ar.String(row.text, row.form);
        EXPECT_EQ(ReadText(ar.Bytes()), row.text) << row.label;
    }
}

TEST(ObjectStream, WideCharactersOutsideTheCodePageBecomeQuestionMarks) {
    // Three 16-bit characters in the wide form: the expected text keeps 'A' and the character that
    // has a single-byte code, and turns the other into '?', so conversion goes character by
    // character instead of failing the string.
    const std::vector<uint8_t> bytes = {0xFF, 0xFE, 0xFF, 3, 'A', 0, 0x3A, 0x26, 0xE9, 0};
    EXPECT_EQ(ReadText(bytes), "A?\xE9");
}

TEST(ObjectStream, LengthsPastTheEndFailBeforeAllocating) {
    struct Row {
        std::vector<uint8_t> bytes;
        const char* label;
    };
    // Every row declares more text than the bytes that follow; the reader must throw when it
    // compares the declared size with what remains, because reserving first would ask for
    // gigabytes in the 2 GB and 4 G rows.
    const Row rows[] = {
        {{5, 'a', 'b'}, "short text"},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, "2 GB text"},
        {{0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "4 G wide characters"},
        {{0xFF}, "cut after marker"},
    };
    for (const auto& row : rows) {
        CLoadArchive ar(row.bytes);
        EXPECT_THROW(ar.ReadString(), ArchiveError) << row.label;
    }
    // Counts need at least a tag per element.
    const std::vector<uint8_t> count = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0};
    CLoadArchive ar(count);
    // Unlike the string rows, which only need to throw, this count must fail with TooLarge, not
    // EndOfFile: the declared count is far more than the two bytes left could tag.
    EXPECT_EQ(ErrorKindOf([&] { ar.ReadCount(); }), ArchiveErrorKind::TooLarge);
}

TEST(ObjectStream, ClassIndexReuseAndBigTags) {
    // Two data files: the second names its class by index, with the 16-bit and the 32-bit tag.
    for (bool big : {false, true}) {
        StoreArchive ar;
        ar.BeginObject("CDataHolder", 126);
        ar.Count(2);
        projwriter::DataFileSpec f;
        f.elements = 1;
        f.data = {7};
        projwriter::WriteDataFile(ar, f);
        if (big) {
            // Class index 3 (CDataFile; 1 is the holder's class, 2 the holder) in the 32-bit form.
            ar.Word(0x7FFF);
            ar.Dword(0x80000003u);
            ar.Dword(7);
            ar.Dword(0);
            ar.Word(1);
            ar.Dword(1);
            ar.Word(0xFFFF);
            ar.Word(9);
            ar.Word(1);
            ar.String("");
            ar.String("");
            ar.Dword(0);
        } else {
            f.number = 1;
            f.data = {9};
            projwriter::WriteDataFile(ar, f);
        }
        // The holder's closing count is zero; Remaining() being 0 below shows that the
        // hand-written fields were read with exactly their written widths.
        ar.Count(0);
        CLoadArchive in(ar.Bytes());
        auto holder = in.ReadObjectOf<CDataHolder>();
        ASSERT_EQ(holder->m_files.size(), 2u) << big;
        // Data 9 can only come from the second file, so this proves the index tag resolved to the
        // CDataFile class in both tag sizes.
        EXPECT_EQ(holder->m_files[1]->m_data, std::vector<uint16_t>{9}) << big;
        EXPECT_EQ(in.Remaining(), 0u) << big;
    }
}

TEST(ObjectStream, MalformedReferences) {
    auto classRecord = [](const std::string& name) {
        StoreArchive ar;
        ar.BeginObject(name, 126);
        return ar.Take();
    };
    struct Row {
        std::vector<uint8_t> bytes;
        const char* label;
        ArchiveErrorKind expected;
    };
    // A new-class record whose name is 64 characters long; it must fail with BadClass, the same
    // kind as an unknown name.
    std::vector<uint8_t> longName = {0xFF, 0xFF, 126, 0, 64, 0};
    longName.insert(longName.end(), 64, 'C');
    // The CDataFile row names a registered class that the CProc-only position does not accept, so
    // the reader checks the allowed list as well as the registry; "cproc" shows the lookup keeps
    // case.
    const Row rows[] = {
        {classRecord("CNoSuchClass"), "unknown class", ArchiveErrorKind::BadClass},
        {classRecord("cproc"), "names compare with case", ArchiveErrorKind::BadClass},
        {longName, "name of 64 characters", ArchiveErrorKind::BadClass},
        {classRecord("CDataFile"), "class the position does not take", ArchiveErrorKind::BadClass},
        {{0x05, 0x80}, "class index never read", ArchiveErrorKind::BadIndex},
        {{0x00, 0x80}, "class index 0", ArchiveErrorKind::BadIndex},
        {{0x03, 0x00}, "object index never read", ArchiveErrorKind::BadIndex},
        {{0xFF, 0x7F, 0x09, 0, 0, 0}, "32-bit object index", ArchiveErrorKind::BadIndex},
        {{0xFF, 0xFF, 126}, "cut in class record", ArchiveErrorKind::EndOfFile},
        {{0xFF}, "cut in tag", ArchiveErrorKind::EndOfFile},
    };
    for (const auto& row : rows) {
        try {
            CLoadArchive ar(row.bytes);
            // Every row reads at a position that accepts only CProc, and reaching ADD_FAILURE
            // means malformed bytes were accepted.
            ar.ReadObject({STREAM_CLASS(CProc)});
            ADD_FAILURE() << row.label;
        } catch (const ArchiveError& e) {
            EXPECT_EQ(e.kind(), row.expected) << row.label << ": " << e.what();
        }
    }
}

TEST(ObjectStream, NullReferenceAndSchemaOfAFreshArchive) {
    const std::vector<uint8_t> null = {0, 0};
    CLoadArchive ar(null);
    // A zero tag is the null reference and returns nullptr without reading a class record, so the
    // archive still reports kNoSchema.
    EXPECT_EQ(ar.ReadObject({STREAM_CLASS(CProc)}), nullptr);
    EXPECT_EQ(ar.GetObjectSchema(), kNoSchema);
}

// A back-reference would hand an object that an array already owns to a second owner.
TEST(ObjectStream, BackReferenceToAnOwnedObjectIsRefused) {
    StoreArchive ar;
    ar.BeginObject("CBranch", 126);  // class 1, object 2
    ar.Count(2);
    ar.BeginObject("CBranchLeg", 126);  // class 3, object 4
    ar.Count(0);
    // The branch's count of 2 makes this tag its second leg, while the first leg is already held
    // in the branch's array.
    ar.Word(4);  // the same leg again
    CLoadArchive in(ar.Bytes());
    // The reader must report OwnedReference, a kind of its own, and not accept the reference or
    // fail with BadIndex.
    EXPECT_EQ(ErrorKindOf([&] { in.ReadObjectOf<CBranch>(); }), ArchiveErrorKind::OwnedReference);
}

TEST(ObjectStream, NestingIsCapped) {
    // Branches inside legs inside branches, deeper than any rung.
    StoreArchive ar;
    ar.BeginObject("CBranchLeg", 126);
    for (int i = 0; i < 200; ++i) {
        ar.Count(1);
        ar.BeginObject(i % 2 ? "CBranchLeg" : "CBranch", 126);
    }
    ar.Count(0);
    const auto bytes = ar.Take();
    // The reader must stop with TooDeep instead of recursing through all 200 levels; the test only
    // fixes that the cap lies below this depth.
    EXPECT_EQ(ErrorOf(bytes, {STREAM_CLASS(CBranchLeg)}), ArchiveErrorKind::TooDeep);
}

// Every cut of a valid stream fails with an archive error, never a crash.
TEST(ObjectStream, EveryTruncationFailsCleanly) {
    StoreArchive ar;
    projwriter::ProgramsSpec p;
    projwriter::ProgFileSpec f;
    projwriter::RungSpec r;
    r.hasTexts = true;
    r.text1 = "start";
    const auto ins = [](uint16_t opcode, std::vector<uint8_t> code) {
        projwriter::InsSpec i;
        i.opcode = opcode;
        i.code = std::move(code);
        return i;
    };
    r.elements.push_back(ins(4, {4, 1, 2, 3}));
    auto branch = std::make_shared<projwriter::BranchSpec>();
    branch->legs = {{ins(5, {5})}, {ins(89, {89, 0})}};
    r.elements.push_back(branch);
    f.rungs = {r, r};
    // Files 0 and 1 are null so the program lands in file 2, as in the other program tests.
    p.files = {std::nullopt, std::nullopt, f};
    projwriter::WriteProgHolder(ar, p);
    const auto bytes = ar.Take();
    {
        // The whole stream is read successfully first, so each failure in the loop comes from the
        // cut and not from a bad stream.
        CLoadArchive whole(bytes);
        EXPECT_NE(whole.ReadObjectOf<CProgHolder>(), nullptr);
    }
    // Every prefix from the empty stream up to one byte short must throw ArchiveError; no prefix
    // may read as a complete holder.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        std::vector<uint8_t> part(bytes.begin(), bytes.begin() + cut);
        CLoadArchive in(part);
        EXPECT_THROW(in.ReadObjectOf<CProgHolder>(), ArchiveError) << cut;
    }
}

}  // namespace
