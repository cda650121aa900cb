// The I/O configuration object as the image sees it.
#pragma once

#include <cstdint>

namespace image {

// The project's I/O configuration (its class lives with the project model) exposes these slot
// queries to the image, which owns the object once a loader hands it over.
class IIoConfig {
public:
    virtual ~IIoConfig() = default;
    virtual int IsSlotUsed(int slot) const = 0;
    virtual int GetInputOffset(int slot) const = 0;   // first input word of the slot
    virtual int GetOutputOffset(int slot) const = 0;  // first output word of the slot
    virtual int GetInputPoints(int slot, int proctype) const = 0;
    virtual int GetOutputPoints(int slot, int proctype) const = 0;
};

}  // namespace image
