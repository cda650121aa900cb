// Feeds arbitrary bytes to the bitmap reader and draws what it accepts.
#include <cstddef>
#include <cstdint>

#include "aboutserver/dib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    aboutserver::CDIB dib;
    if (dib.Read(data, size) && dib.GetWidth() <= 512 && dib.GetHeight() <= 512) (void)dib.ToImage();
    return 0;
}
