#pragma once
// What the automation document asks of the program: the main window's Download and Upload.
#include <string>

namespace shell {

namespace automation {

class IAutomationHost {
public:
    virtual ~IAutomationHost() = default;
    // Loads the project at `path` into station `station`; `result` receives the text the client
    // gets ("OK" or the reason it failed).
    virtual void DownloadStation(const std::string& path, int station, std::string& result) = 0;
    // The project path of the station with that number, or "".
    virtual void UploadStation(int station, std::string& result) = 0;
    // Whether one of the program's boxes or dialogs waits for the user: the caller of that box
    // may still work on a station that a call would close, so calls wait until it is answered.
    virtual bool DialogOpen() = 0;
};

}  // namespace automation

}  // namespace shell
