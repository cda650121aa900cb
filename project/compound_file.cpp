/*
 * Reads compound files through libgsf. It checks a file's leading signature, opens a file from a
 * path or from memory, and reads its storages and streams by name without regard to ASCII case. A
 * CompoundStorage holds one directory reference in its Impl. OpenStorage hands a child directory
 * to a new CompoundStorage, and ReadStream copies a whole stream out under a size cap. A
 * CompoundFile owns the root storage and, when opened from memory, the copy of the bytes that
 * libgsf reads from.
 */
#include "project/compound_file.h"

#include <fcntl.h>
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-input.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/strings/ascii.h"

namespace project {

namespace {

// ProbeCompoundFile compares these against the file's first eight bytes.
constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// Drops one GObject reference. Null is skipped, so empty pointers may be destroyed.
struct Unref {
    void operator()(void* p) const {
        if (p) g_object_unref(p);
    }
};
using InputPtr = std::unique_ptr<GsfInput, Unref>;
using InfilePtr = std::unique_ptr<GsfInfile, Unref>;

// Opens a file for reading without ever blocking on it: a FIFO or a device put in the project's
// place between the station's check and this open is refused instead of waited on.
std::FILE* OpenForReading(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat st {};
    // A refused type is reported as ENOENT, so callers see it as a missing file.
    if (::fstat(fd, &st) != 0 || S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ||
        S_ISSOCK(st.st_mode)) {
        ::close(fd);
        errno = ENOENT;
        return nullptr;
    }
    // On success the stream owns the descriptor. Otherwise it is closed here.
    std::FILE* f = ::fdopen(fd, "rb");
    if (!f) ::close(fd);
    return f;
}

// The child whose name equals `name` without regard to ASCII case; null when none.
InputPtr ChildByName(GsfInfile* dir, std::string_view name) {
    // When names differ only in case, the lowest index wins. The child's reference belongs to the
    // returned pointer.
    const int n = gsf_infile_num_children(dir);
    for (int i = 0; i < n; ++i) {
        const char* child = gsf_infile_name_by_index(dir, i);
        if (child && platform::EqualsNoCase(child, name)) return InputPtr(gsf_infile_child_by_index(dir, i));
    }
    return nullptr;
}

// The library reports malformed files on stderr as well as through its results; the results
// are what the loader goes by, so its own reports are dropped.
void QuietLibrary() {
    // A static initializer, so the handler is installed once. It silences critical and warning
    // messages of the MS-OLE reader's domain only.
    static const bool once = [] {
        g_log_set_handler(
            "libgsf:msole", static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
            [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
        return true;
    }();
    (void)once;
}

bool IsStorage(GsfInput* input) {
    // A child that reports a negative count is treated as a stream.
    return GSF_IS_INFILE(input) && gsf_infile_num_children(GSF_INFILE(input)) >= 0;
}

}  // namespace

struct CompoundStorage::Impl {
    InfilePtr dir;
};

CompoundStorage::CompoundStorage(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
CompoundStorage::~CompoundStorage() = default;

std::unique_ptr<CompoundStorage> CompoundStorage::OpenStorage(std::string_view name) const {
    InputPtr child = ChildByName(m_impl->dir.get(), name);
    if (!child || !IsStorage(child.get())) return nullptr;
    auto impl = std::make_unique<Impl>();
    // The reference moves from `child` into the new Impl without another reference being taken.
    impl->dir.reset(GSF_INFILE(child.release()));
    return std::make_unique<CompoundStorage>(std::move(impl));
}

// Missing also covers a child that is a storage. The size is checked against `cap` before anything
// is allocated. `out` is replaced only on Ok, and a zero-length stream gives Ok with an empty
// vector.
StreamStatus CompoundStorage::ReadStream(std::string_view name, size_t cap, std::vector<uint8_t>& out) const {
    InputPtr child = ChildByName(m_impl->dir.get(), name);
    if (!child || IsStorage(child.get())) return StreamStatus::Missing;
    const gsf_off_t size = gsf_input_size(child.get());
    if (size < 0) return StreamStatus::ReadError;
    if (static_cast<uint64_t>(size) > cap) return StreamStatus::TooLarge;
    std::vector<uint8_t> data(static_cast<size_t>(size));
    if (size > 0 && !gsf_input_read(child.get(), static_cast<size_t>(size), data.data()))
        return StreamStatus::ReadError;
    out = std::move(data);
    return StreamStatus::Ok;
}

std::vector<std::string> CompoundStorage::ChildNames() const {
    std::vector<std::string> names;
    const int n = gsf_infile_num_children(m_impl->dir.get());
    for (int i = 0; i < n; ++i) {
        const char* child = gsf_infile_name_by_index(m_impl->dir.get(), i);
        // An unnamed child still gets an entry, as an empty string, so positions match child
        // indexes.
        names.emplace_back(child ? child : "");
    }
    return names;
}

CompoundProbe ProbeCompoundFile(const std::string& path) {
    std::FILE* f = OpenForReading(path);
    if (!f) return CompoundProbe::Unreadable;
    uint8_t head[sizeof kSignature] = {};
    const size_t got = std::fread(head, 1, sizeof head, f);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return CompoundProbe::Unreadable;
    // A file shorter than eight bytes reads as NotCompound, not Unreadable.
    if (got == sizeof head && std::memcmp(head, kSignature, sizeof head) == 0) return CompoundProbe::Compound;
    return CompoundProbe::NotCompound;
}

namespace {

// Any GError passed in is used for its text and freed. Without one, a fixed text is reported.
std::unique_ptr<CompoundStorage> OpenRoot(InputPtr input, GError* err, std::string* error) {
    QuietLibrary();
    if (!input) {
        if (error) *error = err && err->message ? err->message : "cannot open";
        if (err) g_error_free(err);
        return nullptr;
    }
    InfilePtr root(gsf_infile_msole_new(input.get(), &err));
    if (!root) {
        if (error) *error = err && err->message ? err->message : "not a compound file";
        if (err) g_error_free(err);
        return nullptr;
    }
    auto impl = std::make_unique<CompoundStorage::Impl>();
    impl->dir = std::move(root);
    return std::make_unique<CompoundStorage>(std::move(impl));
}

}  // namespace

std::unique_ptr<CompoundFile> CompoundFile::OpenPath(const std::string& path, std::string* error) {
    GError* err = nullptr;
    std::FILE* f = OpenForReading(path);
    if (!f) {
        if (error) *error = "cannot open";
        return nullptr;
    }
    InputPtr input(gsf_input_stdio_new_FILE(path.c_str(), f, FALSE));  // the input closes f
    auto root = OpenRoot(std::move(input), err, error);
    if (!root) return nullptr;
    auto file = std::make_unique<CompoundFile>();
    file->m_root = std::move(root);
    return file;
}

std::unique_ptr<CompoundFile> CompoundFile::OpenMemory(std::span<const uint8_t> bytes, std::string* error) {
    auto file = std::make_unique<CompoundFile>();
    // The memory input below is told not to free the buffer, so the bytes must live in this object
    // as long as the tree does. An empty copy is refused before libgsf sees it.
    file->m_bytes.assign(bytes.begin(), bytes.end());
    if (file->m_bytes.empty()) {
        if (error) *error = "empty";
        return nullptr;
    }
    InputPtr input(
        gsf_input_memory_new(file->m_bytes.data(), static_cast<gsf_off_t>(file->m_bytes.size()), FALSE));
    auto root = OpenRoot(std::move(input), nullptr, error);
    if (!root) return nullptr;
    file->m_root = std::move(root);
    return file;
}

CompoundFile::~CompoundFile() {
    // The storage tree refers to m_bytes; release it first.
    m_root.reset();
}

}  // namespace project
