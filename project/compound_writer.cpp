/*
 * Builds a compound file in memory from a CompoundTree and hands back its bytes or saves them to a
 * path. WriteStorage walks the tree depth first, making one child per stream and per sub-storage
 * through the library's compound-file output. That output is layered over a memory sink. The
 * sink's bytes are taken only after the root has been closed.
 */
#include "project/compound_writer.h"

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-output.h>

#include <memory>
#include <string_view>

#include "platform/fs/atomic_file.h"

namespace project {

namespace {

// Deleter that drops the library object reference a unique_ptr holds, so every output made here is
// released on every return path.
struct Unref {
    void operator()(void* p) const {
        if (p) g_object_unref(p);
    }
};
using OutputPtr = std::unique_ptr<GsfOutput, Unref>;

// Names longer than a directory entry holds (31 characters) are refused rather than cut.
constexpr size_t kMaxName = 31;

// Streams of a storage are written before its sub-storages, each group in the map's sorted name
// order. A bad name or a child the library will not make stops at once. A failed write or close
// only clears `ok`, so the loop still closes every later child before false comes back.
bool WriteStorage(GsfOutfile* dir, const CompoundTree& tree) {
    bool ok = true;
    for (const auto& [name, bytes] : tree.streams) {
        if (name.empty() || name.size() > kMaxName) return false;
        OutputPtr child(gsf_outfile_new_child(dir, name.c_str(), FALSE));
        if (!child) return false;
        // An empty stream gets no write call and is only closed.
        if (!bytes.empty()) ok = gsf_output_write(child.get(), bytes.size(), bytes.data()) && ok;
        ok = gsf_output_close(child.get()) && ok;
    }
    for (const auto& [name, sub] : tree.storages) {
        if (name.empty() || name.size() > kMaxName) return false;
        OutputPtr child(gsf_outfile_new_child(dir, name.c_str(), TRUE));
        if (!child) return false;
        // Recurses into the sub-storage and then closes it; the result is folded into `ok` without
        // stopping the loop.
        ok = WriteStorage(GSF_OUTFILE(child.get()), sub) && ok;
        ok = gsf_output_close(child.get()) && ok;
    }
    return ok;
}

}  // namespace

bool WriteCompoundFile(const CompoundTree& tree, std::vector<uint8_t>& out) {
    OutputPtr sink(gsf_output_memory_new());
    // `root` is declared after `sink`, so it is released first when the function returns.
    OutputPtr root(GSF_OUTPUT(gsf_outfile_msole_new(sink.get())));
    if (!root) return false;
    bool ok = WriteStorage(GSF_OUTFILE(root.get()), tree);
    // The root is closed before the sink is read, and the result counts even when WriteStorage
    // already failed.
    ok = gsf_output_close(root.get()) && ok;
    if (!ok) return false;
    const guint8* data = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(sink.get()));
    const gsf_off_t size = gsf_output_size(sink.get());
    // A null buffer or a size of zero or less counts as failure, so `out` is left untouched.
    if (!data || size <= 0) return false;
    out.assign(data, data + size);
    return true;
}

// Any failure in building the bytes leaves the file at `path` unchanged, because the atomic write
// is never reached.
bool SaveCompoundFile(const CompoundTree& tree, const std::string& path) {
    std::vector<uint8_t> bytes;
    return WriteCompoundFile(tree, bytes) &&
           platform::WriteFileAtomically(
               path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace project
