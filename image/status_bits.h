// Words and bits of the status file (data file 2) that the program reads or sets, declared once.
#pragma once

#include <cstdint>

namespace image {

// S:1: mode field, forces, major fault, first pass.
inline constexpr uint16_t kS1ModeMask = 0x001F;
inline constexpr uint16_t kS1ForcesEnabled = 0x0020;
inline constexpr uint16_t kS1ForcesInstalled = 0x0040;
inline constexpr uint16_t kS1MajorFault = 0x2000;
inline constexpr uint16_t kS1FirstPass = 0x8000;
// S:2: timed interrupt and set-point unit.
inline constexpr uint16_t kS2TimedEnabled = 0x0002;
inline constexpr uint16_t kS2TimedExecuting = 0x0004;
inline constexpr uint16_t kS2SetPointMs = 0x0400;
// S:5: the minor bits checked at the end of the scan (overflow trap, control-file error).
inline constexpr uint16_t kS5MinorBits = 0x0005;
// S:33: scan toggle and millisecond scan time.
inline constexpr uint16_t kS33ScanToggle = 0x0200;
inline constexpr uint16_t kS33MsScanTime = 0x2000;

}  // namespace image
