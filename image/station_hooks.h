// Operations of a station that live in the layers above the image.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/ui/ui_services.h"

namespace image {

class CEmuPlc;

// Project-file loaders (project/). The default fails every load.
class IStationLoader {
public:
    virtual ~IStationLoader() = default;
    virtual int LoadProjectFile(CEmuPlc& plc) { return 0; }
    virtual int LoadArchiveFile(CEmuPlc& plc) { return 0; }
    virtual void AllocTimerShadow(CEmuPlc& plc) {}
};

// Major faults of operand access (engine/). The default lets every major fault return, so the
// caller goes on with the dummy element.
class IScanHooks {
public:
    virtual ~IScanHooks() = default;
    virtual void RaiseMajorFault(CEmuPlc& plc, int faultIndex) {}
};

// The station's framed serial link as the image drives it (comm/ provides the real one).
class ISerialLink {
public:
    virtual ~ISerialLink() = default;
    virtual void ReadSettings(const std::string& key) {}
    virtual int Open() { return -1; }
    virtual void Close() {}
    virtual void Poll(CEmuPlc& plc) {}
    // Dialog 132 on the link's settings; on OK they are stored and the port reopened.
    virtual int SettingsDialog(CEmuPlc& plc, platform::WindowId owner, const std::string& key) { return 2; }
};

// The station's channel-0 serial port (comm/ provides the real one); the ASCII instructions use
// the byte operations. The placeholder is a closed port.
class ICh0Port {
public:
    virtual ~ICh0Port() = default;
    virtual void ReadSettings(const std::string& key) {}
    virtual int Open() { return -1; }
    virtual void Close() {}
    virtual int BytesWaiting() { return 0; }
    virtual int ReadByte() { return 0; }
    // Counts characters up to and including the first termination character; false when none.
    virtual bool FindTerminator(const uint8_t termchars[2], int& count) {
        count = 0;
        return false;
    }
    virtual void ResetRing() {}
    virtual void WriteByte(uint8_t b) {}
    virtual void SetDtr(int on) {}
    virtual void SetRts(int on) {}
    virtual int GetModemLines() { return 0; }
    // Dialog 405 on the port's settings; on OK they are stored under `key` and the port reopened.
    virtual void SettingsDialog(platform::WindowId owner, const std::string& key) {}
};

// Makes the serial objects of a new station; the default makes the placeholders above.
class IStationPortFactory {
public:
    virtual ~IStationPortFactory() = default;
    virtual std::unique_ptr<ISerialLink> MakeSerialLink(const std::string& key) {
        return std::make_unique<ISerialLink>();
    }
    virtual std::unique_ptr<ICh0Port> MakeCh0Port(const std::string& key) {
        return std::make_unique<ICh0Port>();
    }
};

// Each seam is set once at start-up (not owned; nullptr restores the default), so the image
// links and tests alone without project/, engine/ or comm/.
IStationLoader& StationLoader();
void SetStationLoader(IStationLoader* loader);
IScanHooks& ScanHooks();
void SetScanHooks(IScanHooks* hooks);
IStationPortFactory& StationPortFactory();
void SetStationPortFactory(IStationPortFactory* factory);

}  // namespace image
