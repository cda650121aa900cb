// The writers of project storages against the readers: object streams byte for byte, the object
// sub-storages through the loader, storage objects, the online image and the "DATABASE" entries.
#include "project/project_storage.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "project/backup.h"
#include "project/byte_reader.h"
#include "project/proc_records.h"
#include "project/project_loader.h"
#include "sample_projects.h"
#include "support/station_recorder.h"

using namespace image;
using namespace project;

namespace fs = std::filesystem;
namespace pw = projwriter;

namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Inflates a zlib payload into a buffer of the given size. Callers pass the expected length plus
// one spare byte, so a payload that inflates longer than expected gives a wrong length or a failed
// call, not a silent match.
std::vector<uint8_t> Inflate(std::span<const uint8_t> z, size_t size) {
    std::vector<uint8_t> out(size);
    uLongf n = size;
    EXPECT_EQ(uncompress(out.data(), &n, z.data(), z.size()), Z_OK);
    // Shrink to the length uncompress reports, so unused buffer space never takes part in a
    // comparison.
    out.resize(n);
    return out;
}

// The 16-byte header of an object stream as four words.
std::array<uint32_t, 4> Header(const std::vector<uint8_t>& stream) {
    // Little-endian words at offsets 0, 4, 8 and 12. The first test pins their order: method,
    // header size 16, stored payload length, original object length.
    return {LoadU32(stream.data()), LoadU32(stream.data() + 4), LoadU32(stream.data() + 8),
            LoadU32(stream.data() + 12)};
}

// Serializes the tree and opens the bytes as a compound file. A failed write is reported but does
// not stop the test, and the open is still attempted.
std::unique_ptr<CompoundFile> Open(const CompoundTree& tree) {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(WriteCompoundFile(tree, bytes));
    return CompoundFile::OpenMemory(bytes);
}

// The six object sub-storages and "Contents" of a sample project, written by the library.
CompoundTree ProjectTree(uint32_t method, uint32_t version = 126, const char* omit = nullptr) {
    // Writes "Contents" first, then each serialized object of the sample project into a
    // sub-storage named after it. The sub-storage named by omit is skipped, so a project can be
    // built lacking exactly one object.
    CompoundTree tree;
    WriteContentsVersion(tree, version);
    for (const auto& [name, object] : pw::SerializeObjects(samples::Project(10)))
        if (!omit || name != omit) {
            EXPECT_EQ(SaveStorageObject(tree, name, object, method), 1) << name;
        }
    return tree;
}

// Every name but the last opens a sub-storage, and the last names a stream read with a cap of 1 <<
// 24 bytes. A missing storage on the way gives an empty result. held owns the storage currently
// reached, so at points at it until the next step replaces it.
std::vector<uint8_t> Stream(const CompoundStorage& root, std::initializer_list<const char*> path) {
    std::unique_ptr<CompoundStorage> held;
    const CompoundStorage* at = &root;
    std::vector<const char*> names(path);
    for (size_t i = 0; i + 1 < names.size(); ++i) {
        held = at->OpenStorage(names[i]);
        if (!held) return {};
        at = held.get();
    }
    std::vector<uint8_t> out;
    at->ReadStream(names.back(), 1 << 24, out);
    return out;
}

// ---------------------------------------------------------------- object streams

TEST(ObjectWriter, HeadersAreExactAndTheReaderGetsTheObjectBack) {
    // world collects the message boxes the code under test raises, and the check after the loop
    // expects none.
    StationWorld world;
    // 300 repeated bytes plus an 18-byte tail make 318 bytes, which zlib shrinks well. The stored
    // and zlib payloads therefore differ in length.
    const std::vector<uint8_t> text = Bytes(std::string(300, 'a') + "tail of the object");
    struct Row {
        uint32_t method;
        std::vector<uint8_t> object;
        const char* label;
    } rows[] = {
        {COMPRESS_STORED, text, "stored"},
        {COMPRESS_ZLIB, text, "zlib"},
        {COMPRESS_STORED, {}, "stored, empty"},
        {COMPRESS_ZLIB, {}, "zlib, empty"},
    };
    for (const Row& row : rows) {
        std::vector<uint8_t> stream;
        ASSERT_EQ(CObjectPacker::WriteObject(row.object, row.method, stream), 1) << row.label;
        ASSERT_GE(stream.size(), 16u);
        // The stored length is taken from the stream size, so the header's third word must equal
        // the payload length exactly. For the stored 318-byte text, the header words after the
        // method are 16, 318, 318.
        const uint32_t stored = static_cast<uint32_t>(stream.size() - 16);
        EXPECT_EQ(Header(stream),
                  (std::array<uint32_t, 4>{row.method, 16, stored, static_cast<uint32_t>(row.object.size())}))
            << row.label;
        const std::span<const uint8_t> payload(stream.data() + 16, stored);
        if (row.method == COMPRESS_STORED) {
            EXPECT_TRUE(std::equal(payload.begin(), payload.end(), row.object.begin(), row.object.end()));
        } else {
            // With the stored method the payload is the object itself. With zlib it must inflate
            // back to the object, and the spare byte catches any extra output.
            EXPECT_EQ(Inflate(payload, row.object.size() + 1), row.object) << row.label;
        }
        std::vector<uint8_t> back;
        // The reader must undo both methods, including empty objects whose header records size 0.
        ASSERT_EQ(CObjectPacker::Unpack(stream, back), UnpackStatus::Ok) << row.label;
        EXPECT_EQ(back, row.object) << row.label;
    }
    EXPECT_TRUE(world.ui.boxes.empty());
    // The zlib payload is the level-6 stream of the object.
    std::vector<uint8_t> stream;
    // Byte equality with compress2 at level 6 pins the writer to that level. Any other level would
    // produce a different, though still readable, payload.
    CObjectPacker::WriteObject(text, COMPRESS_ZLIB, stream);
    uLongf n = compressBound(text.size());
    std::vector<uint8_t> level6(n);
    ASSERT_EQ(compress2(level6.data(), &n, text.data(), text.size(), 6), Z_OK);
    level6.resize(n);
    EXPECT_EQ(std::vector<uint8_t>(stream.begin() + 16, stream.end()), level6);
}

TEST(ObjectWriter, MethodsWithoutAnEncoderWriteNothing) {
    for (uint32_t method : {1u, 3u, 0xFFFFFFFFu}) {
        // The stream starts non-empty so the test sees that a refused method neither appends to it
        // nor clears it.
        std::vector<uint8_t> stream = {9, 9};
        EXPECT_EQ(CObjectPacker::WriteObject(Bytes("x"), method, stream), 0) << method;
        EXPECT_EQ(stream, (std::vector<uint8_t>{9, 9}));
    }
}

TEST(ObjectWriter, ProcessorRecordRoundTripsThroughTheReader) {
    pw::ProcSpec spec;
    spec.typecode = 36;
    spec.prgid = 0x5A5A;
    pw::StoreArchive ar;
    // The processor record is built by the writer library and then packed with each method.
    pw::WriteProc(ar, spec);
    for (uint32_t method : {COMPRESS_STORED, COMPRESS_ZLIB}) {
        std::vector<uint8_t> stream;
        ASSERT_EQ(CObjectPacker::WriteObject(ar.Bytes(), method, stream), 1);
        std::unique_ptr<CStreamObject> obj;
        // The reader may only construct the listed classes, and the dynamic_cast confirms it built
        // a CProc. Program id and type code must survive both packings.
        ASSERT_EQ(CObjectPacker::ReadObject(obj, stream, {STREAM_CLASS(CProc)}), 1);
        auto* proc = dynamic_cast<CProc*>(obj.get());
        ASSERT_NE(proc, nullptr);
        EXPECT_EQ(proc->GetProgramId(), 0x5A5A);
        EXPECT_EQ(proc->GetTypeCode(), 36);
    }
}

// ---------------------------------------------------------------- object sub-storages

TEST(StorageWriter, ProjectWrittenByTheLibraryLoads) {
    for (uint32_t method : {COMPRESS_STORED, COMPRESS_ZLIB}) {
        StationWorld world;
        // One loop pass per method. Each pass gets its own StationWorld, so boxes from one method
        // cannot leak into the other's check.
        const CompoundTree tree = ProjectTree(method);
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(WriteCompoundFile(tree, bytes));
        CEmuPlc plc("C:\\WORK\\LINE2.KWD(05)");
        ASSERT_EQ(LoadProjectBytes(plc, bytes), 1) << method;
        EXPECT_EQ(plc.m_plctype.prgid, samples::kProgramId);
        // The loaded data file count comes from samples::Project(10). The test only pins it at 9.
        EXPECT_EQ(plc.m_dfilecount, 9);
        EXPECT_TRUE(world.ui.boxes.empty());
        // Each sub-storage holds exactly the stream the object writer made.
        auto file = CompoundFile::OpenMemory(bytes);
        ASSERT_NE(file, nullptr);
        for (const auto& [name, object] : pw::SerializeObjects(samples::Project(10))) {
            std::vector<uint8_t> expected;
            // The object writer is deterministic: the same object and method give the same bytes.
            // So the stream saved in each sub-storage must equal a fresh WriteObject of the
            // object.
            CObjectPacker::WriteObject(object, method, expected);
            EXPECT_EQ(Stream(file->Root(), {name.c_str(), "ObjectData"}), expected) << name;
            // Each object sub-storage holds "ObjectData" and nothing else.
            EXPECT_EQ(file->Root().OpenStorage(name)->ChildNames(), std::vector<std::string>{"ObjectData"});
        }
        // "Contents" is the default version 126 as four little-endian bytes.
        EXPECT_EQ(Stream(file->Root(), {"Contents"}), (std::vector<uint8_t>{126, 0, 0, 0}));
    }
}

TEST(StorageWriter, ContentsVersion) {
    struct Row {
        std::optional<std::vector<uint8_t>> contents;
        bool read;
        uint32_t version;
    } rows[] = {
        {std::vector<uint8_t>{94, 0, 0, 0}, true, 94},
        {std::vector<uint8_t>{0x78, 0x56, 0x34, 0x12, 0xFF, 0xFF}, true, 0x12345678},  // the rest is not read
        {std::vector<uint8_t>{94, 0, 0}, false, 7},
        {std::vector<uint8_t>{}, false, 7},
        {std::nullopt, false, 7},
    };
    for (const Row& row : rows) {
        CompoundTree tree;
        tree.Storage("PROCESSOR");  // a file needs something in it
        if (row.contents) tree.streams["Contents"] = *row.contents;
        auto file = Open(tree);
        ASSERT_NE(file, nullptr);
        // 7 is a marker. Rows that fail to read, whether from a short stream, an empty one or none
        // at all, must leave it untouched.
        uint32_t version = 7;
        EXPECT_EQ(ReadContentsVersion(file->Root(), version), row.read);
        EXPECT_EQ(version, row.version);
    }
    CompoundTree tree;
    // The version is written as four little-endian bytes, so 93 becomes {93, 0, 0, 0}.
    WriteContentsVersion(tree, 93);
    EXPECT_EQ(tree.streams["Contents"], (std::vector<uint8_t>{93, 0, 0, 0}));
}

// ---------------------------------------------------------------- storage objects

class CNote : public CStorageObject {
    // A minimal storage object. Store writes a 16-bit word and a string, and Serialize reads the
    // same two back after noting the schema from the class record. An empty storage name makes it
    // save and load under its class name, as the test below shows.
    DECLARE_STREAM_CLASS(CNote)
public:
    explicit CNote(std::string storage = {}) : CStorageObject(std::move(storage)) {}
    void Serialize(CLoadArchive& ar) override {
        // The schema is taken from the class record that precedes the fields, so a test can see
        // which schema the writer stamped.
        schema = ar.GetObjectSchema();
        word = ar.ReadWord();
        text = ar.ReadString();
    }
    void Store(StoreArchive& ar) const override {
        ar.Word(word);
        ar.String(text);
    }
    uint32_t schema = 0;
    uint16_t word = 0;
    std::string text;
};
IMPLEMENT_STREAM_CLASS(CNote, CStorageObject)

class COtherNote : public CNote {
    // Derives from CNote but has a stream class of its own. Its records carry a different class
    // name, which a CNote load must refuse.
    DECLARE_STREAM_CLASS(COtherNote)
};
IMPLEMENT_STREAM_CLASS(COtherNote, CNote)

TEST(StorageObject, SavesAndLoadsItselfUnderItsNameOrItsClassName) {
    for (const char* name : {"", "NOTES"}) {
        CNote note(name);
        note.word = 0x1234;
        note.text = "kept";
        CompoundTree tree;
        ASSERT_EQ(note.Save(tree, COMPRESS_STORED), 1);
        // An empty name falls back to the class name "CNote".
        const std::string storage = *name ? name : "CNote";
        ASSERT_EQ(tree.storages.count(storage), 1u) << storage;
        // A class record at the current schema, then the fields.
        const std::vector<uint8_t> expected = {0xFF, 0xFF, 126,  0,    5, 0,   'C', 'N', 'o',
                                               't',  'e',  0x34, 0x12, 4, 'k', 'e', 'p', 't'};
        const std::vector<uint8_t>& stream = tree.storages[storage].streams["ObjectData"];
        // The first 16 bytes are the object stream header. With the stored method the rest is the
        // archive bytes unchanged.
        EXPECT_EQ(std::vector<uint8_t>(stream.begin() + 16, stream.end()), expected);
        auto file = Open(tree);
        CNote back(name);
        ASSERT_EQ(back.Load(file->Root()), 1);
        EXPECT_EQ(back.word, 0x1234);
        EXPECT_EQ(back.text, "kept");
        EXPECT_EQ(back.schema, 126u);
        // Under another name there is nothing to load.
        CNote elsewhere(*name ? "" : "NOTES");
        EXPECT_EQ(elsewhere.Load(file->Root()), 0);
    }
}

TEST(StorageObject, AnObjectOfAnotherClassIsRefused) {
    CompoundTree tree;
    // Kept under the class name of CNote, so that a CNote looks there.
    StoreArchive ar;
    ar.BeginObject("COtherNote", 126);
    ar.Word(1);
    ar.String("x");
    // The record names COtherNote but sits under "CNote", where a default CNote looks. The class
    // check is therefore the only thing that can stop the load.
    ASSERT_EQ(SaveStorageObject(tree, "CNote", ar.Bytes(), COMPRESS_ZLIB), 1);
    auto file = Open(tree);
    CNote note;
    try {
        // A derived class is refused too, so the check compares the class name exactly rather than
        // accepting subclasses. The failed load leaves the fields at their defaults.
        note.Load(file->Root());
        ADD_FAILURE() << "loaded an object of another class";
    } catch (const ArchiveError& e) {
        EXPECT_EQ(e.kind(), ArchiveErrorKind::BadClass);
    }
    EXPECT_EQ(note.word, 0);
}

// ---------------------------------------------------------------- online image

TEST(OnlineImage, CopiedStoragesReadBackAndCarryTheProgramId) {
    StationWorld world;
    for (uint32_t method : {COMPRESS_STORED, COMPRESS_ZLIB}) {
        // Source and target are built separately from the same sample. The target therefore
        // already has its own object storages beside the new ONLINEIMAGE.
        const auto source = Open(ProjectTree(method));
        CompoundTree target = ProjectTree(method);
        ASSERT_EQ(CopyToOnlineImage(source->Root(), target), 1);
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(WriteCompoundFile(target, bytes));
        auto file = CompoundFile::OpenMemory(bytes);
        ASSERT_NE(file, nullptr);
        // Every stream is copied byte for byte.
        for (const char* name : kObjectStorages)
            EXPECT_EQ(Stream(file->Root(), {"ONLINEIMAGE", name, "ObjectData"}),
                      Stream(source->Root(), {name, "ObjectData"}))
                << name;
        // The image carries its own "Contents", copied from the source's version 126.
        EXPECT_EQ(Stream(file->Root(), {"ONLINEIMAGE", "Contents"}), (std::vector<uint8_t>{126, 0, 0, 0}));
        OnlineImage image;
        // Reading the image fills one object per storage, and each pointer below must be set.
        ASSERT_EQ(ReadOnlineImage(file->Root(), image), 1);
        ASSERT_NE(image.proc, nullptr);
        EXPECT_EQ(image.proc->GetProgramId(), samples::kProgramId);
        EXPECT_NE(image.data, nullptr);
        EXPECT_NE(image.compiler, nullptr);
        EXPECT_NE(image.io, nullptr);
        EXPECT_NE(image.programs, nullptr);
        EXPECT_NE(image.channels, nullptr);
        EXPECT_TRUE(OnlineImageHasProgramId(file->Root(), samples::kProgramId));
        // The test compares the image's processor program id, so a neighbouring id must not match.
        EXPECT_FALSE(OnlineImageHasProgramId(file->Root(), samples::kProgramId + 1));
        // The project beside its online image still loads.
        CEmuPlc plc("C:\\WORK\\LINE2.KWD(05)");
        // Adding ONLINEIMAGE must not disturb loading of the project at the root.
        EXPECT_EQ(LoadProjectBytes(plc, bytes), 1);
    }
    EXPECT_TRUE(world.ui.boxes.empty());
}

TEST(OnlineImage, ProgramIdTestNeedsVersion94AndAnImage) {
    struct Row {
        uint32_t version;
        bool image;
        bool match;
    } rows[] = {{94, true, true}, {200, true, true}, {93, true, false}, {126, false, false}};
    for (const Row& row : rows) {
        // The version under test is the source's, and it travels into the image's "Contents". The
        // target root keeps 126.
        const auto source = Open(ProjectTree(COMPRESS_ZLIB, row.version));
        CompoundTree target = ProjectTree(COMPRESS_ZLIB);
        if (row.image) {
            ASSERT_EQ(CopyToOnlineImage(source->Root(), target), 1);
        }
        const auto file = Open(target);
        // Versions 94 and 200 match while 93 does not, even though the copied program id is the
        // same. With no image there is never a match.
        EXPECT_EQ(OnlineImageHasProgramId(file->Root(), samples::kProgramId), row.match) << row.version;
        OnlineImage image;
        // Reading the image does not depend on the version. A version-93 image still reads, and
        // only a missing image returns 0.
        EXPECT_EQ(ReadOnlineImage(file->Root(), image), row.image ? 1 : 0);
    }
    // A corrupt processor record is no match, and no exception.
    CompoundTree target = ProjectTree(COMPRESS_STORED);
    CompoundTree& image = target.Storage("ONLINEIMAGE");
    // The image is a full project, except that its processor record is replaced below.
    image = ProjectTree(COMPRESS_STORED);
    // A class record at schema 126 for a class named "None" with no fields, so no CProc can be
    // built from it.
    const std::vector<uint8_t> unknown = {0xFF, 0xFF, 126, 0, 4, 0, 'N', 'o', 'n', 'e'};
    SaveStorageObject(image, "PROCESSOR", unknown, COMPRESS_STORED);
    const auto file = Open(target);
    EXPECT_FALSE(OnlineImageHasProgramId(file->Root(), samples::kProgramId));
}

TEST(OnlineImage, ASourceWithoutOneOfTheSixCopiesNothing) {
    for (const char* missing : kObjectStorages) {
        const auto source = Open(ProjectTree(COMPRESS_ZLIB, 126, missing));
        CompoundTree target;
        // A marker "Contents" inside ONLINEIMAGE shows whether a refused copy touched the target.
        target.Storage("ONLINEIMAGE").streams["Contents"] = {1, 0, 0, 0};
        // The copy checks the source for every object storage before writing. So a missing one
        // leaves the marker unchanged and adds no sub-storage.
        EXPECT_EQ(CopyToOnlineImage(source->Root(), target), 0) << missing;
        EXPECT_EQ(target.storages["ONLINEIMAGE"].streams["Contents"], (std::vector<uint8_t>{1, 0, 0, 0}));
        EXPECT_TRUE(target.storages["ONLINEIMAGE"].storages.empty());
    }
}

// ---------------------------------------------------------------- "DATABASE"

class Database : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name make the folder unique per run and per test. Removing it
        // first clears anything left by an earlier run that did not reach TearDown.
        root = fs::temp_directory_path() / ("olvane_database_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "src");
        fs::create_directories(root / "dest");
    }
    void TearDown() override { fs::remove_all(root); }
    fs::path Write(const std::string& name, const std::string& text) {
        std::ofstream(root / "src" / name, std::ios::binary) << text;
        return root / "src" / name;
    }
    std::string Read(const fs::path& p) {
        std::ifstream f(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    }
    // Sorted, so comparisons do not depend on the order the directory yields.
    std::vector<std::string> Listing(const fs::path& dir) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    StationWorld world;
    fs::path root;
};

TEST_F(Database, EntriesRoundTripIntoTheProjectsFolder) {
    const std::string dsc = std::string(5000, 'd') + "description";
    const fs::path a = Write("Plant.dsc", dsc);
    const fs::path b = Write("notes", "n");
    CompoundTree tree = ProjectTree(COMPRESS_ZLIB);
    std::string reason;
    // Both source files are packed into a "DATABASE" sub-storage of a full project. reason
    // receives the failure text if any.
    ASSERT_EQ(WriteDatabaseStorage(tree, {a.string(), b.string()}, &reason), 1) << reason;
    // One stream of backup entries, the first at 0 with its data at 580.
    const std::vector<uint8_t>& stream = tree.storages["DATABASE"].streams["Entries"];
    // The entry header fills bytes 0 to 579, so a stream holding data must be longer than 580.
    ASSERT_GT(stream.size(), 580u);
    EXPECT_EQ(LoadU16(stream.data()), BACKUP_ENTRY_MAGIC);
    // The entry records the original 5011-byte size, its own offset in the stream, the data offset
    // 580 and the compressed length. Then come the name without extension at 18 and the full file
    // name at 299, both NUL-terminated.
    EXPECT_EQ(LoadU32(stream.data() + 2), dsc.size());
    EXPECT_EQ(LoadU32(stream.data() + 6), 0u);
    EXPECT_EQ(LoadU32(stream.data() + 10), 580u);
    const uint32_t compressed = LoadU32(stream.data() + 14);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.data() + 18)), "Plant");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.data() + 299)), "Plant.dsc");
    EXPECT_EQ(Inflate(std::span(stream).subspan(580, compressed), dsc.size() + 1), Bytes(dsc));
    // The second entry starts right after the first one's data. Its offset field equals 580 plus
    // the compressed length, which shows the offset field holds stream positions.
    EXPECT_EQ(LoadU32(stream.data() + 580 + compressed + 6), 580 + compressed);

    const auto file = Open(tree);
    // Files are extracted into the folder of the given project path, and the project file itself
    // is not created.
    ASSERT_EQ(ReadDatabaseStorage(file->Root(), (root / "dest" / "PLANT.KWD").string(), &reason), 1)
        << reason;
    // The extracted names are upper-cased: "Plant.dsc" becomes PLANT.DSC and "notes" becomes
    // NOTES.
    EXPECT_EQ(Listing(root / "dest"), (std::vector<std::string>{"NOTES", "PLANT.DSC"}));
    EXPECT_EQ(Read(root / "dest" / "PLANT.DSC"), dsc);
    EXPECT_EQ(Read(root / "dest" / "NOTES"), "n");
    // Again: the files are replaced, in the spelling they have.
    fs::rename(root / "dest" / "PLANT.DSC", root / "dest" / "plant.DSC");
    std::ofstream(root / "dest" / "plant.DSC") << "old";
    // A file already present under another letter case is overwritten in place. No second,
    // upper-cased copy appears beside it.
    ASSERT_EQ(ReadDatabaseStorage(file->Root(), (root / "dest" / "PLANT.KWD").string()), 1);
    EXPECT_EQ(Listing(root / "dest"), (std::vector<std::string>{"NOTES", "plant.DSC"}));
    EXPECT_EQ(Read(root / "dest" / "plant.DSC"), dsc);
    EXPECT_TRUE(world.ui.boxes.empty());
}

TEST_F(Database, EmptyListAndMissingPieces) {
    CompoundTree tree;
    // An empty list still creates "DATABASE" with an empty "Entries" stream. Reading that back
    // succeeds and writes no file.
    ASSERT_EQ(WriteDatabaseStorage(tree, {}), 1);
    EXPECT_TRUE(tree.storages["DATABASE"].streams["Entries"].empty());
    auto file = Open(tree);
    EXPECT_EQ(ReadDatabaseStorage(file->Root(), (root / "dest" / "P.KWD").string()), 1);
    EXPECT_TRUE(Listing(root / "dest").empty());

    // A file that is not there packs nothing.
    CompoundTree other = ProjectTree(COMPRESS_STORED);
    std::string reason;
    EXPECT_EQ(WriteDatabaseStorage(
                  other, {Write("a.dsc", "a").string(), (root / "src" / "gone.dsc").string()}, &reason),
              0);
    // The missing file's name appears in reason. Although "a.dsc" exists, nothing is added to the
    // tree, so writing is all or nothing.
    EXPECT_NE(reason.find("gone.dsc"), std::string::npos);
    EXPECT_EQ(other.storages.count("DATABASE"), 0u);
    // A project without the sub-storage extracts nothing.
    file = Open(other);
    // A project lacking "DATABASE" is a failure for the reader, not an empty success.
    EXPECT_EQ(ReadDatabaseStorage(file->Root(), (root / "dest" / "P.KWD").string(), &reason), 0);
    EXPECT_TRUE(Listing(root / "dest").empty());
}

TEST_F(Database, HostileEntriesWriteNothingOutsideTheFolder) {
    CompoundTree tree;
    ASSERT_EQ(WriteDatabaseStorage(tree, {Write("a.dsc", "aaaa").string()}), 1);
    const std::vector<uint8_t> good = tree.storages["DATABASE"].streams["Entries"];
    struct Row {
        const char* suffix;
        const char* label;
    } rows[] = {{"../EVIL", "parent folder"}, {"SUB/EVIL", "sub-folder"}, {"", "no name"}, {".", "dot"}};
    for (const Row& row : rows) {
        std::vector<uint8_t> bad = good;
        // The name field runs from 299 up to the data at 580. Zeroing it first leaves each test
        // name NUL-terminated.
        std::fill(bad.begin() + 299, bad.begin() + 580, 0);
        std::memcpy(bad.data() + 299, row.suffix, std::strlen(row.suffix));
        tree.storages["DATABASE"].streams["Entries"] = bad;
        const auto file = Open(tree);
        std::string reason;
        // A parent step, a sub-folder, an empty name and "." are all refused, and the call returns
        // 0.
        EXPECT_EQ(ReadDatabaseStorage(file->Root(), (root / "dest" / "P.KWD").string(), &reason), 0)
            << row.label;
        EXPECT_TRUE(Listing(root / "dest").empty()) << row.label;
        // Nothing appears in dest, and root still holds just its two folders, so no file escaped
        // the target folder.
        EXPECT_TRUE(Listing(root).size() == 2u) << row.label;  // src and dest only
    }
    // Data cut short.
    tree.storages["DATABASE"].streams["Entries"] = std::vector<uint8_t>(good.begin(), good.end() - 1);
    const auto file = Open(tree);
    EXPECT_EQ(ReadDatabaseStorage(file->Root(), (root / "dest" / "P.KWD").string()), 0);
    EXPECT_TRUE(Listing(root / "dest").empty());
}

// Extraction is bounded as a restore is: the entry past kMaxRestoreEntries is not written.
TEST_F(Database, ExtractionIsBoundedAsAWhole) {
    std::vector<std::string> files;
    // One file more than the bound. Writing the storage accepts them all, and only extraction
    // enforces kMaxRestoreEntries.
    for (size_t i = 0; i <= kMaxRestoreEntries; ++i)
        files.push_back(Write("E" + std::to_string(i) + ".DAT", "x").string());
    CompoundTree tree;
    ASSERT_EQ(WriteDatabaseStorage(tree, files), 1);
    const auto file = Open(tree);
    std::string reason;
    EXPECT_EQ(ReadDatabaseStorage(file->Root(), (root / "dest" / "P.KWD").string(), &reason), 0);
    // The entries before the bound are extracted and kept, even though the call as a whole reports
    // failure.
    EXPECT_EQ(Listing(root / "dest").size(), kMaxRestoreEntries);
    EXPECT_FALSE(fs::exists(root / "dest" / ("E" + std::to_string(kMaxRestoreEntries) + ".DAT")));
}

}  // namespace
