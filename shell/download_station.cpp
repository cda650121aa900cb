// Loading a project into a station, and naming a station's project, for the automation document.
#include <memory>

#include "shell/main_window.h"
#include "shell/path_text.h"
#include "shell/texts.h"

namespace shell {

using image::MODE_HALT;
using image::StationSettings;

namespace {

// Whether the file loads at all, read into a scratch image that is never listed or announced,
// so that a file that does not load costs the running station nothing.
bool ProjectLoads(const std::string& path, const std::string& key) {
    auto probe = std::make_unique<CEmuPlc>(key);
    probe->SetDiskPath(path);
    return probe->LoadFile() != 0;
}

}  // namespace

void CMainWindow::DownloadStation(const std::string& path, int station, std::string& result) {
    result = ShellText(IDS_DOWNLOAD_LOAD_ERROR);
    if (station < 0 || station > 31) {
        result = ShellText(IDS_DOWNLOAD_OUT_OF_RANGE);
        return;
    }
    if (path.size() >= kPathLimit) return;
    if (!StationPathStorable(path)) {
        RefuseUnstorablePath(path);
        return;
    }
    // The key, titles and INI entries take the upper-cased path; the file is read as spelled.
    const std::string upper = UpperPath(path);
    const std::string key = CEmuPlc::StationKey(upper, station);
    // The number taken by another node on the network: nothing of ours may be closed for it.
    auto takenElsewhere = [&] {
        return TessalocStationExists(station) && !m_stations.FindByStation(station);
    };
    {
        auto lock = LockStations();
        if (takenElsewhere()) {
            result = ShellText(IDS_DOWNLOAD_DUPLICATE);
            return;
        }
    }
    // Loading may show the loader's box: outside the lock.
    if (!ProjectLoads(path, key)) return;

    CEmuPlc* added = nullptr;
    {
        auto lock = LockStations();
        // A box answered meanwhile may have let the network or the user change the list.
        if (takenElsewhere()) {
            result = ShellText(IDS_DOWNLOAD_DUPLICATE);
            return;
        }
        std::unique_ptr<StationSettings> kept;
        if (TessalocStationExists(station)) {
            CEmuPlc* old = m_stations.FindByStation(station);
            SetCurrentStation(old, false);
            if (UpperPath(old->GetPathName()) == upper) kept = old->GetSettings();
            if (old->GetMode() != MODE_HALT) old->SetHalt();
            OnFileClose(*old);
        }
        // The start folder of the next File Open keeps the spelling the client gave.
        m_config.defaultPath = FolderOf(path);
        added = m_stations.Add(key);
        if (!added) return;
        added->SetDiskPath(path);
        if (kept) added->SetSettings(*kept);
        added->SetStation(station);
    }
    if (!OpenListed(*added, 0)) {
        ForgetStation(added);
        return;
    }
    auto lock = LockStations();
    added->SetHalt();
    AddStation(*added);
    result = ShellText(IDS_DOWNLOAD_OK);
}

void CMainWindow::UploadStation(int station, std::string& result) {
    auto lock = LockStations();
    const CEmuPlc* plc = m_stations.FindByStation(station);
    result = plc ? plc->GetPathName() : std::string();
}

}  // namespace shell
