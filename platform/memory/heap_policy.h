// What the process's heap does with the memory it is given back.
#pragma once

namespace platform {

// Keeps freed memory in the heap for the next allocations instead of handing it back to the
// system: blocks up to 32 MiB come from the heap, and up to 64 MiB free at its top stay there. A
// station's load frees megabytes of buffers (inflated objects, the stream's first build, the
// image a reload replaces) that the next load takes again; given back, every page would be
// faulted in anew, and whether it was given back would depend on the sizes of the blocks the
// process happened to free before, which is what the allocator's own thresholds follow. Called
// once at the start of the program, before other threads.
void KeepFreedMemoryForReuse();

}  // namespace platform
