// The compound-file adapter and the compressed object stream.
#include "project/compound_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/ui/ui_services.h"
#include "project/object_packer.h"
#include "project/proc_records.h"
#include "support/recording_ui_services.h"
#include "tools/projwriter/project_writer.h"

using namespace project;

namespace pw = projwriter;
using project::CompoundFile;
using project::StreamStatus;

namespace {

// Checks the compound-file reader against files built in memory by the projwriter tool, then the
// packing layer that unpacks compressed object streams. Sample yields a root stream and three
// storages, each with an ObjectData stream, one of them empty, and each test opens it afresh.
// Tests cover lookups that ignore case and a size cap on stream reads that reports TooLarge and
// leaves the output untouched. They also cover rejected non-compound input, the 16-byte stream
// header with its method, stored size and original size, and ReadObject's results through a
// recording UI.
std::vector<uint8_t> Sample() {
    pw::CompoundSpec spec;
    spec.rootStreams["Contents"] = {1, 2, 3, 4, 5};
    spec.storages["PROCESSOR"]["ObjectData"] = std::vector<uint8_t>(5000, 0xAB);
    spec.storages["Data Files"]["ObjectData"] = {9};
    spec.storages["EMPTY"]["ObjectData"] = {};
    return pw::BuildCompoundFile(spec);
}

TEST(CompoundFile, ChildrenByNameWithoutRegardToCase) {
    auto file = CompoundFile::OpenMemory(Sample());
    ASSERT_NE(file, nullptr);
    std::vector<uint8_t> bytes;
    // Names match without regard to case, so contents finds Contents and DATA FILES finds Data
    // Files.
    EXPECT_EQ(file->Root().ReadStream("contents", 100, bytes), StreamStatus::Ok);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    auto data = file->Root().OpenStorage("DATA FILES");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->ReadStream("OBJECTDATA", 100, bytes), StreamStatus::Ok);
    EXPECT_EQ(bytes, std::vector<uint8_t>{9});
    auto empty = file->Root().OpenStorage("Empty");
    ASSERT_NE(empty, nullptr);
    // An empty stream reads as Ok with no bytes, not as Missing.
    EXPECT_EQ(empty->ReadStream("ObjectData", 100, bytes), StreamStatus::Ok);
    EXPECT_TRUE(bytes.empty());
}

TEST(CompoundFile, MissingChildrenAndTheSizeCap) {
    auto file = CompoundFile::OpenMemory(Sample());
    ASSERT_NE(file, nullptr);
    // Preset to a single 7, so any failed read that touched the output would show.
    std::vector<uint8_t> bytes = {7};
    struct Row {
        const char* label;
        StreamStatus got;
        StreamStatus expected;
    };
    auto processor = file->Root().OpenStorage("PROCESSOR");
    ASSERT_NE(processor, nullptr);
    // The PROCESSOR stream holds 5000 bytes, so a cap of 4999 gives TooLarge while the cap of 5000
    // used below succeeds; a cap equal to the length is allowed.
    const Row rows[] = {
        {"no such stream", file->Root().ReadStream("Nothing", 100, bytes), StreamStatus::Missing},
        {"a storage is no stream", file->Root().ReadStream("PROCESSOR", 100, bytes), StreamStatus::Missing},
        {"longer than the cap", processor->ReadStream("ObjectData", 4999, bytes), StreamStatus::TooLarge},
    };
    for (const auto& row : rows) EXPECT_EQ(row.got, row.expected) << row.label;
    EXPECT_EQ(bytes, std::vector<uint8_t>{7}) << "failed reads leave the output alone";
    EXPECT_EQ(processor->ReadStream("ObjectData", 5000, bytes), StreamStatus::Ok);
    EXPECT_EQ(file->Root().OpenStorage("Contents"), nullptr) << "a stream is no storage";
    // A trailing space makes a different name, because matching ignores only case.
    EXPECT_EQ(file->Root().OpenStorage("PROCESSOR "), nullptr);
}

TEST(CompoundFile, NotCompoundFiles) {
    EXPECT_EQ(CompoundFile::OpenMemory({}), nullptr);
    // 4096 zero bytes are refused, and so is a valid sample cut to 700 bytes.
    EXPECT_EQ(CompoundFile::OpenMemory(std::vector<uint8_t>(4096, 0)), nullptr);
    auto cut = Sample();
    cut.resize(700);
    EXPECT_EQ(CompoundFile::OpenMemory(cut), nullptr);

    const auto dir = std::filesystem::temp_directory_path() / ("olvane_cf_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string flat = (dir / "flat").string(), good = (dir / "good").string(),
                      tiny = (dir / "tiny").string();
    pw::WriteFile(flat, std::vector<uint8_t>(100, 'x'));
    pw::WriteFile(good, Sample());
    // Two bytes are too few to hold any header, so the probe reports NotCompound rather than
    // Unreadable.
    pw::WriteFile(tiny, std::vector<uint8_t>{0xD0, 0xCF});
    EXPECT_EQ(project::ProbeCompoundFile(flat), project::CompoundProbe::NotCompound);
    EXPECT_EQ(project::ProbeCompoundFile(tiny), project::CompoundProbe::NotCompound);
    EXPECT_EQ(project::ProbeCompoundFile(good), project::CompoundProbe::Compound);
    // Only a file that cannot be opened is reported as Unreadable.
    EXPECT_EQ(project::ProbeCompoundFile((dir / "none").string()), project::CompoundProbe::Unreadable);
    EXPECT_NE(CompoundFile::OpenPath(good), nullptr);
    std::string why;
    // OpenPath gives the reason for a refusal through its optional out string.
    EXPECT_EQ(CompoundFile::OpenPath(flat, &why), nullptr);
    EXPECT_FALSE(why.empty());
    std::filesystem::remove_all(dir);
}

// ---------------------------------------------------------------- compressed object streams

std::vector<uint8_t> Header(uint32_t method, uint32_t stored, uint32_t orig) {
    std::vector<uint8_t> h(16);
    // Stores the method, a header length of 16, the stored size and the original size in the
    // layout Unpack reads first.
    CompressedStreamHeader{method, 16, stored, orig}.Store(h.data());
    return h;
}

TEST(ObjectPacker, Methods) {
    const std::vector<uint8_t> object = {'o', 'b', 'j', 'e', 'c', 't', 0, 1, 2, 3};
    struct Row {
        const char* label;
        std::vector<uint8_t> stream;
    };
    // Takes an imploded stream and rewrites its method byte, showing that methods 1 and 3 both
    // decode as implode.
    auto imploded = [&](uint32_t method) {
        auto s = pw::PackObject(object, pw::Packing::Imploded, 5);
        s[0] = static_cast<uint8_t>(method);
        return s;
    };
    const Row rows[] = {
        {"stored", pw::PackObject(object, pw::Packing::Stored)},
        {"zlib", pw::PackObject(object, pw::Packing::Zlib)},
        {"imploded as method 1", imploded(1)},
        {"imploded as method 3", imploded(3)},
    };
    for (const auto& row : rows) {
        std::vector<uint8_t> out;
        EXPECT_EQ(CObjectPacker::Unpack(row.stream, out), UnpackStatus::Ok) << row.label;
        EXPECT_EQ(out, object) << row.label;
    }
}

TEST(ObjectPacker, HeaderAndSizes) {
    std::vector<uint8_t> out;
    // Fewer than 16 bytes cannot hold the header.
    EXPECT_EQ(CObjectPacker::Unpack(std::vector<uint8_t>(15, 0), out), UnpackStatus::ShortHeader);
    // A stored payload ignores the recorded sizes.
    auto stored = Header(0, 99, 99);
    stored.push_back(5);
    EXPECT_EQ(CObjectPacker::Unpack(stored, out), UnpackStatus::Ok);
    EXPECT_EQ(out, std::vector<uint8_t>{5});
    // An imploded payload cut at a stored size inside it cannot reach its end code.
    auto imploded = pw::PackObject(std::vector<uint8_t>(50, 'a'), pw::Packing::Imploded);
    // Byte 8 holds the stored size; 20 is less than the payload, so its end code is cut off.
    imploded[8] = 20;
    EXPECT_EQ(CObjectPacker::Unpack(imploded, out), UnpackStatus::DecompressFailed);
    // A negative stored size cuts nothing.
    imploded[8] = imploded[9] = imploded[10] = imploded[11] = 0xFF;
    EXPECT_EQ(CObjectPacker::Unpack(imploded, out), UnpackStatus::Ok);
    // The recorded original size is not what the payload is measured by: a header whose
    // original size is short or was never filled in still yields the whole object.
    const std::vector<uint8_t> fifty(50, 'a');
    // Byte 12 holds the original size; 49 against a 50-byte object, or 0 for zlib, does not
    // shorten the output.
    imploded[12] = 49;
    EXPECT_EQ(CObjectPacker::Unpack(imploded, out), UnpackStatus::Ok);
    EXPECT_EQ(out, fifty);
    auto zlib = pw::PackObject(fifty, pw::Packing::Zlib);
    zlib[12] = 0;
    EXPECT_EQ(CObjectPacker::Unpack(zlib, out), UnpackStatus::Ok);
    EXPECT_EQ(out, fifty);
}

TEST(ObjectPacker, OutputStopsAtTheObjectCap) {
    // A small zlib payload that inflates past any project object is refused, whatever the
    // header records.
    const std::vector<uint8_t> huge(CObjectPacker::kMaxObjectBytes + 1, 0);
    // One byte past kMaxObjectBytes of zeros still compresses below 1 MiB.
    auto zlib = pw::PackObject(huge, pw::Packing::Zlib);
    ASSERT_LT(zlib.size(), size_t{1} << 20);
    // An original size of 0xFFFFFFFF takes the header out of play, so only the cap can stop the
    // output.
    zlib[12] = zlib[13] = zlib[14] = zlib[15] = 0xFF;
    std::vector<uint8_t> out;
    std::string why;
    EXPECT_EQ(CObjectPacker::Unpack(zlib, out, &why), UnpackStatus::DecompressFailed);
    EXPECT_FALSE(why.empty());
}

TEST(ObjectPacker, ReadObjectResults) {
    olvtest::RecordingUiServices ui;
    // Message boxes go to the recorder until the UI is reset at the end of the test.
    platform::SetUi(&ui);
    std::unique_ptr<CStreamObject> obj;
    // Eight bytes, shorter than the header, raise ArchiveError instead of returning a status.
    EXPECT_THROW(CObjectPacker::ReadObject(obj, std::vector<uint8_t>(8, 0), {STREAM_CLASS(CProc)}),
                 ArchiveError);
    // A stored header with no payload returns 1 and leaves obj null.
    EXPECT_EQ(CObjectPacker::ReadObject(obj, Header(0, 0, 0), {STREAM_CLASS(CProc)}), 1);
    EXPECT_EQ(obj, nullptr) << "an empty payload holds no object";
    // Method 2 followed by four arbitrary payload bytes fails to decompress, so ReadObject returns
    // 0 and shows a plain OK box.
    auto bad = Header(2, 4, 100);
    bad.insert(bad.end(), {1, 2, 3, 4});
    EXPECT_EQ(CObjectPacker::ReadObject(obj, bad, {STREAM_CLASS(CProc)}), 0);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, "Problem decompressing file for restoration");
    EXPECT_EQ(ui.boxes[0].flags, platform::MB_OK);
    pw::StoreArchive ar;
    pw::WriteProc(ar, pw::ProcSpec{});
    // A CProc archive written by projwriter and packed with zlib reads back as a CProc.
    EXPECT_EQ(
        CObjectPacker::ReadObject(obj, pw::PackObject(ar.Bytes(), pw::Packing::Zlib), {STREAM_CLASS(CProc)}),
        1);
    ASSERT_NE(obj, nullptr);
    EXPECT_TRUE(obj->IsKindOf(STREAM_CLASS(CProc)));
    platform::SetUi(nullptr);
}

}  // namespace
