// Loading a project into a station, and naming a station's project, for the automation document.
#include <sys/stat.h>

#include <memory>

#include "platform/path/absolute_path.h"
#include "shell/main_window.h"
#include "shell/path_text.h"
#include "shell/texts.h"

namespace shell {

using image::MODE_HALT;
using image::StationSettings;

namespace {
// Whether the station's project is the file at `path` (absolute). A key written before project
// paths were made absolute is relative to the folder the program stands in; keys are upper-cased;
// and a file may be reached by more than one path.
bool IsProjectOf(const CEmuPlc& plc, const std::string& path) {
    if (UpperPath(platform::AbsolutePath(plc.GetPathName())) == UpperPath(path)) return true;
    struct stat ours, asked;
    return ::stat(plc.DiskPath().c_str(), &ours) == 0 && ::stat(path.c_str(), &asked) == 0 &&
           ours.st_dev == asked.st_dev && ours.st_ino == asked.st_ino;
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
    // As takenElsewhere, and also when a client announced the number of the station of ours that
    // would be replaced: the new one could not have it.
    auto heldBesidesOurs = [&] {
        if (!TessalocStationExists(station)) return false;
        const CEmuPlc* ours = m_stations.FindByStation(station);
        if (!ours || !ours->m_announced) return true;
        // Our own announcement hides any other: withdrawn for the look, under the lock.
        TessalocSetStation(station, 0);
        const bool held = TessalocStationExists(station);
        TessalocSetStation(station, 1);
        return held;
    };
    {
        auto lock = LockStations();
        if (takenElsewhere()) {
            result = ShellText(IDS_DOWNLOAD_DUPLICATE);
            return;
        }
    }
    // The file is read once, into a station of its own: the image this load accepts is the one
    // that goes in, so a file changed meanwhile can neither close the old station for nothing nor
    // put in what was never checked. Loading may show the loader's box: outside the lock.
    auto loaded = std::make_unique<CEmuPlc>(key);
    loaded->SetDiskPath(path);
    if (loaded->LoadFile() == 0) return;

    auto lock = LockStations();
    // A box answered meanwhile may have let the network or the user change the list.
    if (heldBesidesOurs()) {
        result = ShellText(IDS_DOWNLOAD_DUPLICATE);
        return;
    }
    // The station of ours that has the number (on the network or, without a link, only here) is
    // replaced under this one lock, asking nobody: what can fail is done before it is touched, so
    // that a failure leaves it running with its settings, and the number passes to the new
    // station without leaving the network, so that nobody can take it in between and it is not
    // looked at again.
    CEmuPlc* old = m_stations.FindByStation(station);
    const bool replacing = old != nullptr;
    std::unique_ptr<StationSettings> kept;
    if (replacing) {
        if (!loaded->ReadyLoaded()) return;
        SetCurrentStation(old, false);
        if (IsProjectOf(*old, path)) kept = old->GetSettings();
        if (old->GetMode() != MODE_HALT) old->SetHalt();
        loaded->TakeNumberOf(*old);
        OnFileClose(*old);
    }
    // The start folder of the next File Open keeps the spelling the client gave.
    m_config.defaultPath = FolderOf(path);
    // The settings a station made now would have: closing the old one may have deleted them.
    loaded->ReadSettings(key);
    if (kept) {
        // The old key may spell the file otherwise; the new station keeps its own.
        const std::string name = loaded->GetPathName();
        loaded->SetSettings(*kept);
        loaded->SetPathName(name);
    }
    loaded->SetStation(station);
    // Opening may show a box (a port that does not open, a number to ask for): outside the lock.
    // Unlisted, as any station being opened, nobody reaches it meanwhile.
    lock.unlock();
    if (replacing) {
        loaded->OpenReady();
    } else if (!loaded->OpenLoaded()) {
        lock.lock();
        loaded->DeleteSettings();
        return;
    }
    lock.lock();
    CEmuPlc* added = m_stations.Insert(m_stations.GetCount(), std::move(loaded));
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
