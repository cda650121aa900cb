// libFuzzer target: any bytes as a settings file, then every read and one write.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/ini/profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    platform::MemoryProfile ini(std::string(reinterpret_cast<const char*>(data), size));
    for (const std::string& section : ini.GetSectionNames())
        for (const std::string& key : ini.GetKeyNames(section, 6000)) ini.GetString(section, key, "", 401);
    ini.WriteString("Emulation", "C:\\A.KWD(05)", "2 ,0 ,-1, 5 ,0 ,0 ,-1 ,1 ,40");
    ini.GetInt("Config", "COMSERVER", 0);
    return 0;
}
