// Fills a station's image from the objects of a loaded project: data and function files, the
// compiled record with the image offsets, the I/O block, program code with rung starts, and the
// channel characters. The steps run on a freshly unloaded image, in this order.
#pragma once

#include <span>

#include "image/emu_plc.h"

namespace project {

using image::CEmuPlc;
using image::CPlcType;

class CDataHolder;
class CompilerInterface;
class CIOInfo;
class CProgHolder;
class CChannelConfig;

// False after the message "File is corrupt (bad data file count)" when the count is below 3 or
// above 256.
bool BuildDataFiles(CEmuPlc& plc, const CDataHolder& holder);
// 1, or 0 when the compiled image is empty, its program id differs from the station's, or a
// record, directory or section entry it names lies outside the image.
int ApplyCompilerData(CEmuPlc& plc, CompilerInterface& compiler);
// The image offsets of the data files and force tables from the directory of a modular-family
// compiled record (directory word at 64, entries from 72). False, with nothing changed, when the
// record is shorter than 72 bytes or an entry the data files need lies outside it.
bool ApplyImageDirectory(CEmuPlc& plc, std::span<const uint8_t> record);
void BuildIOConfiguration(CEmuPlc& plc, CompilerInterface& compiler, const CIOInfo* ioinfo, CPlcType type);
void BuildProgramFiles(CEmuPlc& plc, const CProgHolder& holder);
void ApplyChannelConfiguration(CEmuPlc& plc, const CChannelConfig& channels);
void AllocTimerShadow(CEmuPlc& plc);

// Words a function-file buffer of `type` gets: the file's own words, but never fewer than the
// scan and the operands reach for the station's group.
uint32_t FunctionFileWords(const CEmuPlc& plc, int32_t type, uint32_t file, uint32_t dataWords);

}  // namespace project
