// Writing compound (structured-storage) files: a tree of storages and streams built in memory and
// written out whole, since a compound file's directory is only complete once every child is known.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace project {

// A storage to be written: its streams and sub-storages by name.
struct CompoundTree {
    std::map<std::string, std::vector<uint8_t>> streams;
    std::map<std::string, CompoundTree> storages;

    // The sub-storage `name`, made empty when there is none yet.
    CompoundTree& Storage(const std::string& name) { return storages[name]; }
};

// The bytes of a compound file holding `tree` as its root storage; false when the library cannot
// write it (a name longer than a directory entry holds, say).
bool WriteCompoundFile(const CompoundTree& tree, std::vector<uint8_t>& out);
// The same written to `path`, replacing a file there whole.
bool SaveCompoundFile(const CompoundTree& tree, const std::string& path);

}  // namespace project
