#pragma once
// The main window: menus, toolbar with the station combo box, status bar, the station list,
// the 50 ms service tick and the link thread.
#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "image/emu_plc_list.h"
#include "image/station_events.h"
#include "image/station_host.h"
#include "image/struct_dict.h"
#include "platform/ini/profile.h"
#include "shell/command_line.h"
#include "shell/config.h"
#include "shell/link.h"
#include "shell/network_glue.h"
#include "shell/trend_dialogs.h"

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QToolBar;

namespace shell {

using image::CEmuPlcList;
using image::CStructHolder;
using image::IStationDdeSink;
using image::IStationHost;
using image::IStationObserver;
using image::StationDdeTopics;

// Which operating-system family the program behaves as (communication server, link thread).
enum class PlatformFamily { Win32s, Win95, WinNT };

// From $OLVANE_PLATFORM ("nt", "95", "win32s"); the NT family when unset or unknown.
PlatformFamily PlatformFromEnvironment();

// What the application hands to its main window.
struct ShellContext {
    PlatformFamily platform = PlatformFamily::WinNT;
    int32_t comServer = 0;  // 0 Corvex, 1 Tandrel, 2 none chosen
    ILink* link = nullptr;
    IRequestDispatcher* dispatcher = nullptr;  // null: the network command processor
    platform::IProfile* profile = nullptr;
    // One scan slice of an open station (null: the station's own).
    std::function<void(CEmuPlc&)> tick;
    // Called when the user asks for the About dialog (command 100).
    std::function<void()> about;
    // Where the stations' DDE topics and items go (the DDE server); null: nowhere yet.
    IStationDdeSink* dde = nullptr;
    // Closes the servers beside the link (DDE) with their connections; called as the window ends,
    // after the link is closed and before the stations and settings are saved, so that the save
    // finds the descriptors those clients held free. Null: none to close.
    std::function<void()> closeServers;
};

// The stations' host (lock, link) and an observer of their events (mode pane, station list).
class CMainWindow : public QMainWindow, public IStationHost, public IStationObserver {
    Q_OBJECT
public:
    explicit CMainWindow(ShellContext context);
    ~CMainWindow() override;

    // Creation: timer, bars, link, command 99 and the link thread. False only when the bars fail.
    bool Create();
    // Ends the link thread, closes the link and the other servers (closeServers), then saves and
    // deletes the stations and saves [Config]. Runs once; the destructor calls it when nobody did.
    void Destroy();

    // The service tick; true = more idle time wanted.
    bool ServiceTick();
    // Idle processing of the application: ticks while the service flag is set.
    bool OnIdle(int count);

    void OpenFromCommandLine(const std::string& text);
    CEmuPlc* FindStation(int station) override;

    // Commands. RunCommand applies the enabling rules first, as menu, toolbar and accelerators do.
    bool RunCommand(int id);
    bool IsCommandEnabled(int id) const;
    void UpdateCommandStates();

    // Station list presentation.
    void AddStation(CEmuPlc& plc);
    void RemoveStation(CEmuPlc& plc);
    void SetCurrentStation(CEmuPlc* plc, bool fromCombo);
    void OnModeChanged(CEmuPlc& plc);
    void UpdateTitle();
    void UpdateModePane();

    // File commands on a station; Reload returns false when the station had to be closed.
    bool OpenStationFile(const std::string& path);
    // Tells the user that a project path cannot be kept in the settings file; false.
    bool RefuseUnstorablePath(const std::string& path);
    bool OnFileReload(CEmuPlc& plc);
    void OnFileClose(CEmuPlc& plc);
    void OnScanOnce(CEmuPlc& plc);

    // Open-station message (text of file, station and mode) and the network mode message; both
    // may be posted from any thread and run later on the UI thread.
    void PostOpenStation(const std::string& text);
    void PostModeMessage(int32_t code, int32_t station);
    void OnOpenStationMessage(const std::string& text);
    void OnModeMessage(int32_t code, int32_t station);

    void SaveSettings();
    // The server choice that command 129 starts from and pane 2 shows after it (dialog 131).
    void SetComServerChoice(int32_t choice) { m_ctx.comServer = choice; }

    platform::WindowId MainWindow();

    // The automation document's Download and Upload (result texts as the client receives them).
    // Both run on the UI thread; a loader's box is answered outside the station lock.
    void DownloadStation(const std::string& path, int station, std::string& result);
    void UploadStation(int station, std::string& result);

    // IStationHost.
    bool LinkOpen() override { return m_linkHandle != 0; }
    void TessalocSetStation(int station, int present) override;
    bool TessalocStationExists(int station) override;
    std::unique_lock<std::recursive_mutex> StationLock() override { return LockStations(); }
    void ScanOnceStation(CEmuPlc& plc) override { OnScanOnce(plc); }
    bool ReloadStation(CEmuPlc& plc) override { return OnFileReload(plc); }

    // IStationObserver.
    void ModeChanged(CEmuPlc& plc) override { OnModeChanged(plc); }
    void StationRenumbered(CEmuPlc& plc, int oldStation) override;

    // State for tests and for the application.
    CEmuPlcList& Stations() { return m_stations; }
    CEmuPlc* Current() const { return m_pCurrent; }
    int32_t LinkHandle() const { return m_linkHandle; }
    bool ServiceFlag() const { return m_serviceFlag; }
    bool HasLinkThread() const { return m_linkThread.joinable(); }
    const MainConfig& Config() const { return m_config; }
    MainConfig& Config() { return m_config; }
    std::recursive_mutex& Lock() { return m_critSect; }
    QComboBox* StationCombo() const { return m_combo; }
    QLabel* Pane(int i) const { return m_panes[i]; }
    QMenu* FileMenu() const { return m_fileMenu; }
    CPlayTrendDlg* TrendWindow() const { return m_trend; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The quit question once per station in run; false when the user said No.
    bool ConfirmClose();
    void BuildMenus();
    void BuildToolBar();
    void BuildStatusBar();
    QAction* MakeAction(int id, const QString& text, const QKeySequence& key = {});
    void OnFileOpen();
    void OnOpenAll();
    // Opens (or reloads) a listed station without holding the lock while it loads and asks;
    // true when it is open.
    bool OpenListed(CEmuPlc& plc, int reload);
    // Removes a station that did not open (and its INI entries) when it is still listed.
    void ForgetStation(CEmuPlc* plc);
    void OnHideToolBar(bool hide);
    void OnComboChanged(int index);
    void ModeCommand(int id);
    void LinkThreadProc();
    // Between two stations' slices: lets a link request that waits for the lock go first.
    void LetLinkIn();
    void ServeRequest(PacketBuffer& packet);
    CEmuPlc* FindOpenStation(int32_t station);
    void SaveRect();
    // Command 120: the playback window for the current station.
    void OnPlayTrend();
    // Ends the playback window when it plays into `plc` (any station when null).
    void EndTrendWindow(const CEmuPlc* plc);
    // The station the playback window plays into (null without a window).
    const CEmuPlc* TrendStation() const;
    std::unique_lock<std::recursive_mutex> LockStations() { return std::unique_lock(m_critSect); }

    ShellContext m_ctx;
    std::unique_ptr<NetworkDispatcher> m_netLink;
    std::unique_ptr<WindowSinks> m_sinks;
    std::unique_ptr<StationDdeTopics> m_ddeTopics;
    MainConfig m_config;
    CEmuPlc* m_pCurrent = nullptr;
    CEmuPlcList m_stations;
    CStructHolder m_structs;
    std::thread m_linkThread;
    std::atomic<bool> m_stopLink{false};
    std::atomic<int> m_linkWaiting{0};  // link requests waiting for the station lock
    PacketBuffer m_packet{};
    PacketBuffer m_threadPacket{};
    QToolBar* m_toolBar = nullptr;
    QComboBox* m_combo = nullptr;
    QLabel* m_panes[3] = {};
    QMenu* m_fileMenu = nullptr;
    QMenu* m_settingsMenu = nullptr;
    std::map<int, QAction*> m_actions;
    bool m_comboSelecting = false;
    QTimer m_timer;
    QTimer m_idleTimer;
    std::recursive_mutex m_critSect;
    int32_t m_linkHandle = 0;
    bool m_serviceFlag = false;
    bool m_inTick = false;
    bool m_destroyed = false;
    bool m_closing = false;
    QPointer<CPlayTrendDlg> m_trend;  // the playback window, null when none
};

}  // namespace shell
