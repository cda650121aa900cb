// Writes program archives (.PQZ) for tests and examples from the same ProjectSpec as the compound
// project writer, plus the parts only an archive has. Knobs write malformed variants; the layout
// tells a test where each part landed so that it can damage one byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "tools/projwriter/project_writer.h"

namespace projwriter {

struct ArchiveSpec {
    uint32_t headerLength = 20;
    uint32_t headerWord4 = 1;                   // must not be 0
    uint32_t systemId = 0x00010203;             // tier 3 and above
    std::vector<std::vector<uint16_t>> gfiles;  // tier 2 and above: 31 blocks, missing ones empty
    // Tier 3 and above: 4 channel blocks; unset = the project's channels.
    std::optional<std::vector<std::vector<uint16_t>>> channelBlocks;
    uint8_t racks2600[4] = {5, 5, 5, 0};    // the 2600 group
    std::optional<uint16_t> dataFileCount;  // written in place of the project's count
    std::optional<uint16_t> programCountWord;
    std::optional<uint32_t> compiledOffset;  // header word at 12
};

// Where the parts of a written archive start.
struct ArchiveLayout {
    size_t identity = 0, racks = 0, slotRecords = 0, slotBlocks = 0, gfiles = 0, channels = 0, racks2600 = 0,
           dataCount = 0, programSection = 0, compiledSection = 0, record = 0;
    std::vector<size_t> dataFiles;     // by file number: the type byte (0, 1) or the 4-byte header
    std::vector<size_t> programFiles;  // by file number (from 1): the 14-byte header
};

std::vector<uint8_t> BuildArchiveFile(const ProjectSpec& spec, const ArchiveSpec& extra = {},
                                      ArchiveLayout* layout = nullptr);

}  // namespace projwriter
