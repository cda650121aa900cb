// Backup files of projects: the exact bytes written, round trips, the older form, hostile backups
// and the replace question.
#include "project/backup.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

#include "platform/strings/ascii.h"
#include "project/byte_reader.h"
#include "support/station_recorder.h"

using namespace project;

namespace fs = std::filesystem;

namespace {

// Exercises the project backup packer end to end in temporary folders. Backup packs a project file
// or its archive into a .Vx1 file, and Restore unpacks one into a destination folder, possibly
// moving the caller's project path to the restored file. Helpers build backup bytes by hand, so
// tests can pin the layout, damage one field at a time and supply the older 300-byte form. The
// StationWorld fixture records every message box and serves queued answers, so tests can check
// prompts and the replace question. Restores refused for bad or oversized contents are expected to
// show kDecompressFailed as their only box.
const char* const kDecompressFailed = "Problem decompressing file for restoration";

std::vector<uint8_t> ReadBytes(const fs::path& path) {
    // Opens in binary mode, so no line-ending translation alters the bytes being compared.
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}
void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
std::vector<uint8_t> Text(const std::string& s) { return {s.begin(), s.end()}; }

// Sorts the names so that comparisons with expected lists do not depend on directory order.
std::vector<std::string> Listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A backup entry as the current form writes it, with its fields open to damage.
struct EntrySpec {
    // The tag written first in the entry head; tests replace it to mark the entry's data as
    // imploded.
    uint16_t tag = BACKUP_ENTRY_MAGIC;
    std::vector<uint8_t> data;  // compressed
    uint32_t originalLength = 0;
    std::string name = "PLANT", suffix = ".KWD";
    // When set, all 281 name bytes become 'A', leaving the name field with no terminating NUL.
    bool nameWithoutNul = false;
    // Overrides the recorded compressed length; when unset, the true size of data is recorded.
    std::optional<uint32_t> compressedLength;
};

std::vector<uint8_t> Zlib(const std::vector<uint8_t>& plain) {
    // The buffer is sized by compressBound and then trimmed to the length zlib reports, using
    // level 6.
    uLongf n = compressBound(plain.size());
    std::vector<uint8_t> out(n);
    EXPECT_EQ(compress2(out.data(), &n, plain.data(), plain.size(), 6), Z_OK);
    out.resize(n);
    return out;
}

// Builds a current-form backup: a zeroed header of kBackupHeaderBytes with the tag at 258, then a
// kBackupEntryBytes head and the data for each entry. The head holds the tag, the original length,
// the head's own offset, that offset plus 580 as the data offset, the compressed length, the name
// at 18 (at most 281 bytes) and the suffix at 299. With one entry after the 701-byte header that
// the tests rely on, the two offsets are 701 and 1281.
std::vector<uint8_t> BackupFile(const std::vector<EntrySpec>& entries) {
    std::vector<uint8_t> file(project::kBackupHeaderBytes, 0);
    project::StoreU16(file.data() + 258, BACKUP_ENTRY_MAGIC);
    for (const auto& e : entries) {
        std::vector<uint8_t> head(project::kBackupEntryBytes, 0);
        const auto at = static_cast<uint32_t>(file.size());
        project::StoreU16(head.data(), e.tag);
        project::StoreU32(head.data() + 2, e.originalLength);
        project::StoreU32(head.data() + 6, at);
        project::StoreU32(head.data() + 10, at + 580);
        project::StoreU32(head.data() + 14,
                          e.compressedLength.value_or(static_cast<uint32_t>(e.data.size())));
        std::memcpy(head.data() + 18, e.name.data(), std::min<size_t>(e.name.size(), 281));
        if (e.nameWithoutNul) std::fill(head.begin() + 18, head.begin() + 18 + 281, 'A');
        std::memcpy(head.data() + 299, e.suffix.data(), e.suffix.size());
        file.insert(file.end(), head.begin(), head.end());
        file.insert(file.end(), e.data.begin(), e.data.end());
    }
    return file;
}

class Backup : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder name carries the process id and the test name, so separate runs and tests
        // never share a folder; remove_all clears anything an aborted run left behind.
        root = fs::temp_directory_path() / ("olvane_backup_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        src = root / "src";
        dest = root / "dest";
        fs::create_directories(src);
        fs::create_directories(dest);
    }
    void TearDown() override { fs::remove_all(root); }

    // Collects the recorded message-box texts in order, so they can be compared against a whole
    // expected list.
    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> texts;
        for (const auto& b : world.ui.boxes) texts.push_back(b.text);
        return texts;
    }
    // The exact text of the replace prompt, with its CR LF breaks, for the existing file's path as
    // it is found on disk.
    static std::string Question(const fs::path& p) {
        return p.string() + "\r\nThis file already exists.\r\n\nReplace existing File?\r\n";
    }
    int Restore(const std::vector<uint8_t>& backup, std::string& project, std::string* reason = nullptr) {
        // The backup is written into root rather than dest, so dest lists only what the restore
        // itself writes.
        WriteBytes(root / "IN.Vx1", backup);
        return CObjectPacker::Restore((root / "IN.Vx1").string(), dest.string(), project, reason);
    }

    StationWorld world;
    fs::path root, src, dest;
};

TEST_F(Backup, BytesOfABackup) {
    // 3000 repeated bytes followed by a tail give a payload that compresses far below its size, so
    // the original length and the compressed length can be told apart.
    const auto plain = Text(std::string(3000, 'x') + "plant data");
    WriteBytes(src / "PLANT.KWD", plain);
    ASSERT_EQ(CObjectPacker::Backup((src / "PLANT.KWD").string(), dest.string()), 1);
    EXPECT_EQ(Listing(dest), std::vector<std::string>{"PLANT.Vx1"});
    const auto b = ReadBytes(dest / "PLANT.Vx1");
    // 701 header bytes plus a 580-byte entry head come before any data, so the data starts at
    // 1281.
    ASSERT_GT(b.size(), 1281u);
    EXPECT_TRUE(std::all_of(b.begin(), b.begin() + 258, [](uint8_t v) { return v == 0; }));
    EXPECT_EQ(project::LoadU16(b.data() + 258), 31113);
    // From offset 300 the header holds a NUL-terminated path that begins with the backup's own
    // path followed by a dot.
    const std::string temp(reinterpret_cast<const char*>(b.data() + 300));
    EXPECT_EQ(temp.rfind((dest / "PLANT.Vx1.").string(), 0), 0u) << temp;

    const uint8_t* e = b.data() + 701;
    EXPECT_EQ(project::LoadU16(e), 31113);
    EXPECT_EQ(project::LoadU32(e + 2), plain.size());
    EXPECT_EQ(project::LoadU32(e + 6), 701u);
    EXPECT_EQ(project::LoadU32(e + 10), 1281u);
    const uint32_t compressed = project::LoadU32(e + 14);
    // The compressed length covers every byte after the data start, so the file holds exactly one
    // entry and nothing after it.
    EXPECT_EQ(compressed, b.size() - 1281);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e + 18)), "PLANT");
    // The name and suffix fields are zero-padded up to their ends at 299 and 580.
    EXPECT_TRUE(std::all_of(e + 18 + 5, e + 299, [](uint8_t v) { return v == 0; }));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e + 299)), ".KWD");
    EXPECT_TRUE(std::all_of(e + 299 + 4, e + 580, [](uint8_t v) { return v == 0; }));

    // A standard zlib stream.
    std::vector<uint8_t> out(plain.size());
    uLongf n = out.size();
    ASSERT_EQ(uncompress(out.data(), &n, b.data() + 1281, compressed), Z_OK);
    EXPECT_EQ(out, plain);
    // A successful backup shows no message box.
    EXPECT_TRUE(world.ui.boxes.empty());
}

TEST_F(Backup, RoundTrips) {
    struct Row {
        const char* label;
        std::vector<std::string> files;  // present in src
        std::string backupOf;            // the project path given
        std::string projectIn;           // project path handed to the restore
        std::string restored;            // the file that comes back
        bool projectMoves;               // the project path becomes the restored file
    };
    const Row rows[] = {
        {"project file", {"PLANT.KWD", "PLANT.PQZ"}, "PLANT.KWD", "X/PLANT.KWD", "PLANT.KWD", true},
        {"archive when the project file is missing",
         {"PLANT.PQZ"},
         "PLANT.KWD",
         "X/PLANT.KWD",
         "PLANT.PQZ",
         false},
        {"archive path", {"PLANT.KWD", "PLANT.PQZ"}, "PLANT.PQZ", "X/PLANT.PQZ", "PLANT.PQZ", true},
        {"files found without regard to case", {"Plant.kwd"}, "Plant.KWD", "X/Plant.KWD", "Plant.KWD", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        fs::remove_all(src);
        fs::remove_all(dest);
        fs::create_directories(src);
        fs::create_directories(dest);
        for (const auto& f : row.files) WriteBytes(src / f, Text(f + " contents"));
        // The backup is written into src, beside the files it packs.
        ASSERT_EQ(CObjectPacker::Backup((src / row.backupOf).string(), src.string()), 1);
        // Backup names its file after the upper-cased stem, so Plant.KWD gives PLANT; Restore is
        // handed that path without an extension.
        const std::string stem = platform::ToUpperAscii(row.backupOf.substr(0, row.backupOf.find('.')));
        std::string project = row.projectIn;
        ASSERT_EQ(CObjectPacker::Restore((src / stem).string(), dest.string(), project), 1);
        EXPECT_EQ(Listing(dest), std::vector<std::string>{row.restored});
        // A restored PLANT.PQZ holds the archive's contents; otherwise the contents come from the
        // first listed file, even when its case differs from the restored name.
        const std::string original = row.restored == "PLANT.PQZ" ? "PLANT.PQZ" : row.files[0];
        EXPECT_EQ(ReadBytes(dest / row.restored), Text(original + " contents"));
        // In these rows the project path follows the restore only when the restored file has the
        // project's own suffix: a .KWD project that gets back only a .PQZ keeps its old path.
        EXPECT_EQ(project, row.projectMoves ? (dest / row.restored).string() : row.projectIn);
    }
    EXPECT_TRUE(world.ui.boxes.empty());
}

TEST_F(Backup, NeitherFileLeavesNoBackup) {
    std::string reason;
    // With neither PLANT.KWD nor PLANT.PQZ present, the box names both candidate paths and no .Vx1
    // is left behind.
    EXPECT_EQ(CObjectPacker::Backup((src / "PLANT.KWD").string(), dest.string(), &reason), 0);
    EXPECT_EQ(Listing(dest), std::vector<std::string>{});
    const std::string stem = (src / "PLANT").string();
    EXPECT_EQ(BoxTexts(),
              std::vector<std::string>{"Could not find " + stem + ".KWD or " + stem + ".PQZ for backup"});
    EXPECT_FALSE(reason.empty());
    world.ui.boxes.clear();
    // An empty path fails without a box, since only the next call's message is recorded after the
    // clear.
    EXPECT_EQ(CObjectPacker::Backup("", dest.string()), 0);
    // A missing destination folder fails when the .Vx1 is created, and the message names the full
    // intended path.
    EXPECT_EQ(CObjectPacker::Backup((src / "PLANT.KWD").string(), (root / "nowhere").string()), 0);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Could not create backup file " +
                                                   (root / "nowhere" / "PLANT.Vx1").string()});
}

TEST_F(Backup, AnOlderBackupIsReplacedOnlyAfterYes) {
    WriteBytes(src / "PLANT.KWD", Text("new"));
    // The older backup exists only in lower case; it is still found, and both the question and the
    // later write use its name as found.
    WriteBytes(dest / "plant.vx1", Text("older backup"));
    world.ui.QueueBoxAnswer(platform::IDNO);
    // Answering No returns 0 and leaves the older bytes and the name untouched.
    EXPECT_EQ(CObjectPacker::Backup((src / "PLANT.KWD").string(), dest.string()), 0);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{Question(dest / "plant.vx1")});
    EXPECT_EQ(world.ui.boxes[0].flags, platform::MB_YESNO | platform::MB_KEEPDATA);
    EXPECT_EQ(ReadBytes(dest / "plant.vx1"), Text("older backup"));
    EXPECT_EQ(Listing(dest), std::vector<std::string>{"plant.vx1"});
    world.ui.QueueBoxAnswer(platform::IDYES);
    EXPECT_EQ(CObjectPacker::Backup((src / "PLANT.KWD").string(), dest.string()), 1);
    EXPECT_EQ(Listing(dest), std::vector<std::string>{"plant.vx1"});
    // After Yes the file keeps its lower-case name but now holds the current form, with the tag at
    // 258.
    EXPECT_EQ(project::LoadU16(ReadBytes(dest / "plant.vx1").data() + 258), 31113);
}

// Files of the older form: a 300-byte header and 78-byte entries around imploded data.
TEST_F(Backup, OlderFormRestoresImplodedEntries) {
    // The fixtures hold imploded payloads alongside the plain files they expand to.
    const std::string fixtures = std::string(OLVANE_TEST_DIR) + "/fixtures/implode/";
    // Each head is zero apart from the compressed size at 14, the name at 18 and the suffix at 27,
    // and its data follows directly.
    std::vector<uint8_t> file(300, 0);
    for (const char* name : {"text", "binary"}) {
        const auto data = ReadBytes(fixtures + name + "-binary-2k.imploded");
        std::vector<uint8_t> head(78, 0);
        project::StoreU32(head.data() + 14, static_cast<uint32_t>(data.size()));
        std::memcpy(head.data() + 18, name, std::strlen(name));
        std::memcpy(head.data() + 27, ".txt", 4);
        file.insert(file.end(), head.begin(), head.end());
        file.insert(file.end(), data.begin(), data.end());
    }
    std::string project = "X/P.KWD";
    ASSERT_EQ(Restore(file, project), 1);
    // Names keep their case while suffixes come back upper-cased, so text plus .txt is restored as
    // text.TXT.
    EXPECT_EQ(Listing(dest), (std::vector<std::string>{"binary.TXT", "text.TXT"}));
    EXPECT_EQ(ReadBytes(dest / "text.TXT"), ReadBytes(fixtures + "text.plain"));
    EXPECT_EQ(ReadBytes(dest / "binary.TXT"), ReadBytes(fixtures + "binary.plain"));
    // Restored .TXT files do not move the project path.
    EXPECT_EQ(project, "X/P.KWD");
    // An entry tagged as imploded inside a current header.
    EntrySpec e;
    // The older tag inside a current header marks only this entry's data as imploded.
    e.tag = OLD_BACKUP_ENTRY_MAGIC;
    e.data = ReadBytes(fixtures + "text-ascii-4k.imploded");
    e.suffix = ".PQZ";
    project = "X/P.PQZ";
    ASSERT_EQ(Restore(BackupFile({e}), project), 1);
    EXPECT_EQ(ReadBytes(dest / "PLANT.PQZ"), ReadBytes(fixtures + "text.plain"));
    // The restored .PQZ takes the entry's name PLANT rather than the project's P, and the project
    // path moves to it.
    EXPECT_EQ(project, (dest / "PLANT.PQZ").string());
    EXPECT_TRUE(world.ui.boxes.empty());
}

TEST_F(Backup, HostileBackupsWriteNothing) {
    // A valid zlib stream, so each row fails only because of the one field its edit damages.
    const auto good = Zlib(Text("payload"));
    struct Row {
        const char* label;
        std::function<std::vector<uint8_t>()> file;
    };
    auto entry = [&](std::function<void(EntrySpec&)> edit) {
        // Captures edit and good by value, so the row can build its file afresh when the loop
        // calls it.
        return [edit, good] {
            EntrySpec e;
            e.data = good;
            edit(e);
            return BackupFile({e});
        };
    };
    // 0xFFFFFFF0 runs far past the file, while good.size() + 1 overruns it by a single byte; the
    // last row's 120 bytes fall short of the 300-byte older header.
    const Row rows[] = {
        {"parent folder", entry([](EntrySpec& e) { e.name = "../EVIL"; })},
        {"dots alone", entry([](EntrySpec& e) {
             e.name = "..";
             e.suffix = "";
         })},
        {"one dot", entry([](EntrySpec& e) {
             e.name = ".";
             e.suffix = "";
         })},
        {"separator", entry([](EntrySpec& e) { e.name = "sub/EVIL"; })},
        {"backslash", entry([](EntrySpec& e) { e.name = "sub\\EVIL"; })},
        {"separator in the suffix", entry([](EntrySpec& e) { e.suffix = "/../../EVIL"; })},
        {"control character", entry([](EntrySpec& e) { e.name = "EV\nIL"; })},
        {"empty name", entry([](EntrySpec& e) { e.name = ""; })},
        {"name without NUL", entry([](EntrySpec& e) { e.nameWithoutNul = true; })},
        {"length past the end", entry([](EntrySpec& e) { e.compressedLength = 0xFFFFFFF0u; })},
        {"length one past the end", entry([&](EntrySpec& e) { e.compressedLength = good.size() + 1; })},
        {"corrupt data", entry([](EntrySpec& e) { e.data[3] ^= 0xFF; })},
        {"entry header cut short",
         [&] {
             // A header followed by 200 bytes that begin with the entry tag, fewer than the 580 an
             // entry head needs.
             auto f = BackupFile({});
             f.resize(f.size() + 200, 0);
             project::StoreU16(f.data() + 701, BACKUP_ENTRY_MAGIC);
             return f;
         }},
        {"older header cut short", [] { return std::vector<uint8_t>(120, 0); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // Boxes are cleared for each row, so each row must raise exactly one box of its own.
        world.ui.boxes.clear();
        WriteBytes(root / "IN.Vx1", row.file());
        // Root is listed before the restore, so any file the restore leaves beside the backup
        // shows up as a difference.
        const auto before = Listing(root);
        std::string project = "X/P.KWD", reason;
        EXPECT_EQ(CObjectPacker::Restore((root / "IN.Vx1").string(), dest.string(), project, &reason), 0);
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{kDecompressFailed});
        EXPECT_FALSE(reason.empty());
        // Every hostile row must be refused before anything reaches dest, and the project path
        // must stay as it was given.
        EXPECT_EQ(Listing(dest), std::vector<std::string>{});
        EXPECT_EQ(Listing(root), before);
        EXPECT_EQ(project, "X/P.KWD");
    }
}

// A restore as a whole writes no more than a backup can hold: at most kMaxRestoreEntries files
// and kMaxBackupBytes in all. The entry that would pass a bound is not written, and the restore fails.
TEST_F(Backup, RestoreIsBoundedAsAWhole) {
    // The bound means 256 MiB written and flushed, into the test's own temporary folder.
    struct Cleanup {
        fs::path path;
        // Removes dest when the test body ends, however it ends, which frees the large files the
        // test writes.
        ~Cleanup() { fs::remove_all(path); }
    } cleanup{dest};
    // One entry more than the limit, each expanding to a one-byte file.
    std::vector<EntrySpec> many(kMaxRestoreEntries + 1);
    for (size_t i = 0; i < many.size(); ++i) {
        many[i].data = Zlib(Text("x"));
        many[i].name = "E" + std::to_string(i);
        many[i].suffix = ".DAT";
    }
    std::string project = "X/P.KWD", reason;
    EXPECT_EQ(Restore(BackupFile(many), project, &reason), 0);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{kDecompressFailed});
    // Exactly kMaxRestoreEntries files are written; the extra entry is refused, and that fails the
    // whole restore.
    EXPECT_EQ(Listing(dest).size(), kMaxRestoreEntries);
    EXPECT_FALSE(fs::exists(dest / ("E" + std::to_string(kMaxRestoreEntries) + ".DAT")));
    fs::remove_all(dest);
    fs::create_directories(dest);
    world.ui.boxes.clear();

    // Three entries of 100 MiB each, from a backup of a few hundred KiB.
    const auto zeros = Zlib(std::vector<uint8_t>(100u << 20, 0));
    std::vector<EntrySpec> big(3);
    for (size_t i = 0; i < big.size(); ++i) {
        big[i].data = zeros;
        big[i].name = std::string(1, static_cast<char>('A' + i));
        big[i].suffix = ".DAT";
    }
    EXPECT_EQ(Restore(BackupFile(big), project, &reason), 0);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{kDecompressFailed});
    // A and B make 200 MiB, and C would bring the total to 300 MiB, past the 256 MiB bound, so C
    // is not written while the first two stay whole.
    EXPECT_EQ(Listing(dest), (std::vector<std::string>{"A.DAT", "B.DAT"}));
    EXPECT_EQ(fs::file_size(dest / "B.DAT"), 100u << 20);
}

// The positions an entry records are not followed: entries are read one after the other, so
// positions that point backward cannot make the walk loop.
TEST_F(Backup, RecordedPositionsPointingBackward) {
    // Both entries keep the default name PLANT and are told apart only by their suffix.
    EntrySpec a, b;
    a.data = Zlib(Text("first"));
    b.data = Zlib(Text("second"));
    b.suffix = ".PQZ";
    auto file = BackupFile({a, b});
    // The second head lies after the 701-byte header, the first 580-byte head and a's data.
    for (size_t at : {size_t{701}, 701 + 580 + a.data.size()}) {
        // Head offset 0 and data offset 300 both point back to the start of the file, before any
        // entry.
        project::StoreU32(file.data() + at + 6, 0);
        project::StoreU32(file.data() + at + 10, 300);
    }
    std::string project = "X/P.KWD";
    ASSERT_EQ(Restore(file, project), 1);
    EXPECT_EQ(ReadBytes(dest / "PLANT.KWD"), Text("first"));
    EXPECT_EQ(ReadBytes(dest / "PLANT.PQZ"), Text("second"));
    EXPECT_TRUE(world.ui.boxes.empty());
}

TEST_F(Backup, ReplaceQuestionNamesTheFileAndNoKeepsIt) {
    const auto data = Zlib(Text("restored"));
    struct Row {
        const char* label;
        std::string existing;  // in dest
        std::string suffix;
        std::string project;
        int answer;
        bool corrupt;
        bool replaced;
    };
    const Row rows[] = {
        {"project file, No", "PLANT.KWD", ".KWD", "X/PLANT.KWD", platform::IDNO, false, false},
        {"project file, Yes", "PLANT.KWD", ".KWD", "X/PLANT.KWD", platform::IDYES, false, true},
        {"archive beside a project path, No", "PLANT.PQZ", ".PQZ", "X/PLANT.KWD", platform::IDNO, false,
         false},
        {"other file, No", "PLANT.DAT", ".DAT", "X/PLANT.KWD", platform::IDNO, false, false},
        {"other case, Yes", "plant.kwd", ".KWD", "X/PLANT.KWD", platform::IDYES, false, true},
        {"Yes, then decompression fails", "PLANT.KWD", ".KWD", "X/PLANT.KWD", platform::IDYES, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        fs::remove_all(dest);
        fs::create_directories(dest);
        world.ui.boxes.clear();
        // Whatever file already exists under the restored name, in any case, triggers the
        // question, including a non-project .DAT.
        WriteBytes(dest / row.existing, Text("old"));
        EntrySpec e;
        e.data = data;
        // Flipping a byte inside the zlib stream makes decompression fail after the question has
        // been answered.
        if (row.corrupt) e.data[4] ^= 0xFF;
        e.suffix = row.suffix;
        world.ui.QueueBoxAnswer(row.answer);
        std::string project = row.project;
        // The restore returns 1 only when the file was actually replaced.
        EXPECT_EQ(Restore(BackupFile({e}), project), row.replaced ? 1 : 0);
        ASSERT_GE(world.ui.boxes.size(), 1u);
        EXPECT_EQ(world.ui.boxes[0].text, Question(dest / row.existing));
        EXPECT_EQ(world.ui.boxes[0].flags, platform::MB_YESNO | platform::MB_KEEPDATA);
        // A corrupt entry adds the decompression box after the question.
        EXPECT_EQ(world.ui.boxes.size(), row.corrupt ? 2u : 1u);
        EXPECT_EQ(Listing(dest), std::vector<std::string>{row.existing});
        // After Yes with corrupt data the old bytes survive, so a failed decompression does not
        // replace the existing file.
        EXPECT_EQ(ReadBytes(dest / row.existing), Text(row.replaced ? "restored" : "old"));
        // The project path moves only when the file was replaced, and it moves to the existing
        // file's name as found on disk.
        EXPECT_EQ(project, row.replaced ? (dest / row.existing).string() : row.project);
    }
}

// A link in the destination folder is replaced itself; what it points at stays as it was.
TEST_F(Backup, RestoreNeverWritesThroughALink) {
    WriteBytes(root / "outside.txt", Text("outside"));
    // dest/PLANT.KWD is a symlink to a file outside dest.
    fs::create_symlink(root / "outside.txt", dest / "PLANT.KWD");
    EntrySpec e;
    e.data = Zlib(Text("restored"));
    world.ui.QueueBoxAnswer(platform::IDYES);
    std::string project = "X/PLANT.KWD";
    ASSERT_EQ(Restore(BackupFile({e}), project), 1);
    // Yes replaces the link with a regular file holding the restored bytes, and the link's former
    // target keeps its contents.
    EXPECT_FALSE(fs::is_symlink(dest / "PLANT.KWD"));
    EXPECT_EQ(ReadBytes(dest / "PLANT.KWD"), Text("restored"));
    EXPECT_EQ(ReadBytes(root / "outside.txt"), Text("outside"));
}

TEST_F(Backup, MissingBackupFile) {
    std::string project = "X/P.KWD";
    EXPECT_EQ(CObjectPacker::Restore((root / "NONE").string(), dest.string(), project), 0);
    // A path that cannot be opened produces a single box.
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Could not open backup file"});
    EXPECT_EQ(CObjectPacker::Restore("", dest.string(), project), 0);
    // Without an extension the name gets ".Vx1".
    WriteBytes(root / "NONE.Vx1", BackupFile({}));
    EXPECT_EQ(CObjectPacker::Restore((root / "NONE").string(), dest.string(), project), 1);
}

TEST(BackupNames, IsBackupFileName) {
    struct Row {
        const char* path;
        bool expected;
    };
    // Accepted: a final component with _BAK and exactly three digits, with or without a suffix,
    // under either kind of separator. Refused: two or four digits, a non-digit, no marker at all,
    // a second marker after the first, and a marker found only in a folder name.
    const Row rows[] = {{"C:\\P\\PLANT_BAK001.KWD", true}, {"/p/PLANT_BAK001", true}, {"PLANT_BAK01", false},
                        {"PLANT_BAK0012", false},          {"PLANT_BAKX12", false},   {"PLANT", false},
                        {"A_BAK123_BAK456", false},        {"/p_BAK123/PLANT", false}};
    for (const auto& row : rows) EXPECT_EQ(IsBackupFileName(row.path), row.expected) << row.path;
}

TEST_F(Backup, DeleteMatchingFilesOfOneFolder) {
    // The lower-case b_bak002.kwd also matches, so matching ignores case.
    for (const char* f : {"A_BAK001.KWD", "b_bak002.kwd", "C.KWD"}) WriteBytes(src / f, Text(f));
    // A matching folder, the file inside it and a matching symlink are all kept; only the two
    // regular files directly in the folder are deleted.
    fs::create_directories(src / "SUB_BAK003.KWD");
    WriteBytes(src / "SUB_BAK003.KWD" / "D_BAK004.KWD", Text("d"));
    fs::create_symlink(src / "C.KWD", src / "L_BAK005.KWD");
    EXPECT_EQ(DeleteMatchingFiles((src / "*_BAK???.KWD").string()), 2);
    EXPECT_EQ(Listing(src), (std::vector<std::string>{"C.KWD", "L_BAK005.KWD", "SUB_BAK003.KWD"}));
    EXPECT_TRUE(fs::exists(src / "SUB_BAK003.KWD" / "D_BAK004.KWD"));
    // A pattern in a missing folder deletes nothing and returns 0.
    EXPECT_EQ(DeleteMatchingFiles((root / "nowhere" / "*").string()), 0);
}

}  // namespace
