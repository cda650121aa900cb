/*
 * Runs the main window, which owns the station list, the menus, the toolbar combo box, the status
 * panes and the link. Create starts a 50 ms timer that ticks each open station under the stations
 * lock. It also starts either a link thread that waits in GetRequest, or idle polling on this
 * thread; both serve requests through the dispatcher under the same lock. Stations are loaded
 * while taken out of the list (OpenListed), so a box shown during loading never holds the lock.
 * Menu entries and combo items follow stations by ids from ID_FIRST_STATION, and are renumbered on
 * removal. Destroy stops the thread, closes the link, then saves stations and settings, only once.
 */
#include "shell/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "image/mode_request.h"
#include "platform/path/absolute_path.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/ui_services.h"
#include "shell/dialogs.h"
#include "shell/ids.h"
#include "shell/path_text.h"
#include "shell/program_icon.h"
#include "shell/qt_ui_services.h"
#include "shell/texts.h"
#include "shell/trend_dialogs.h"

namespace shell {

using comm::ModeRequestSink;
using comm::SetModeRequestSink;
using image::MODE_FAULT;
using image::MODE_HALT;
using image::MODE_ONERUNG;
using image::MODE_RUN;
using image::MODE_SINGLESCAN;
using image::SetStationHost;
using image::StationEvents;
using image::StationHost;

namespace {

// The station entries follow these four fixed items and a separator, which is why the first entry
// sits at position 5.
constexpr int kFileMenuFixedItems = 4;  // Open, Reload, Close, Exit
constexpr int kFirstStationPosition = 5;

// The combo box gives the keyboard focus back to the main window when its list closes.
class StationComboBox : public QComboBox {
public:
    using QComboBox::QComboBox;
    void hidePopup() override {
        QComboBox::hidePopup();
        // After the list closes, keys go back to the main window, so its accelerators work again
        // without a click.
        if (window()) window()->setFocus();
    }
};

// The text is cut at 511 bytes by snprintf, and is read in the local 8-bit encoding.
QString Format(const char* format, auto... args) {
    char text[512];
    std::snprintf(text, sizeof text, format, args...);
    return QString::fromLocal8Bit(text);
}

QString MenuLabel(int number, const CEmuPlc& plc) {
    // Example: entry number 1, a base name "A.KWD" and station 7 give "1. A.KWD:[07]".
    return Format("%d. %s:[%02d]", number, BaseName(plc.GetPathName()).c_str(), plc.GetStation());
}

QString ComboEntry(const CEmuPlc& plc) {
    const QString label = Format("%s:[%02d]", BaseName(plc.GetPathName()).c_str(), plc.GetStation());
    // The command id is put after a long run of blanks, and ComboEntryId reads it back from the
    // last blank. Example: "A.KWD:[07]", then blanks, then "200".
    return Format("%s                                             %d", label.toLocal8Bit().constData(),
                  plc.GetId());
}

// The command id kept at the end of a combo entry, after its last blank.
int ComboEntryId(const QString& entry) {
    // With no blank, -1 + 1 gives 0, so the whole text is parsed; text that is not a number gives
    // 0.
    const int blank = entry.lastIndexOf(QLatin1Char(' '));
    return entry.mid(blank + 1).toInt();
}

}  // namespace

PlatformFamily PlatformFromEnvironment() {
    const char* value = std::getenv("OLVANE_PLATFORM");
    // Compared after UpperPath; an unset value, or any value other than these two, selects WinNT.
    const std::string v = value ? UpperPath(value) : std::string();
    if (v == "95") return PlatformFamily::Win95;
    if (v == "WIN32S") return PlatformFamily::Win32s;
    return PlatformFamily::WinNT;
}

CMainWindow::CMainWindow(ShellContext context) : m_ctx(std::move(context)) {
    setObjectName(QStringLiteral("CMainWindow"));
    // Context members left null get the program's defaults: the library link, the profile, the
    // window's own dispatcher and a tick that calls OnTick.
    if (!m_ctx.link) m_ctx.link = &TessalocLinkInstance();
    if (!m_ctx.profile) m_ctx.profile = &platform::Profile();
    // Registered as host and subscriber before any station loads, so that the stations made by
    // LoadAll can reach the window.
    SetStationHost(this);
    StationEvents().Subscribe(this);
    if (m_ctx.dde) m_ddeTopics = std::make_unique<StationDdeTopics>(*m_ctx.dde);
    platform::SetDefaultOwner(WindowIdOf(this));
    if (!m_ctx.dispatcher) {
        m_netLink = std::make_unique<NetworkDispatcher>(m_stations);
        m_ctx.dispatcher = m_netLink.get();
    }
    if (!m_ctx.tick) m_ctx.tick = [](CEmuPlc& plc) { plc.OnTick(); };
    m_sinks = std::make_unique<WindowSinks>(*this);
    SetModeRequestSink(m_sinks.get());
    engine::SetFaultNotice(m_sinks.get());
    // The watchdog option from the settings is applied before any station runs.
    m_config = ReadMainConfig(*m_ctx.profile);
    engine::SetWatchdogOption(m_config.watchdogOption);
    m_structs.MakeCurrent();
    m_stations.LoadAll();
    // A top equal to kDefaultPosition means no placement was saved, so the window gets a 640 by
    // 300 size instead.
    if (m_config.HasPlacement() && m_config.top != kDefaultPosition) {
        // "Main" holds the client rectangle (see SaveRect), so it is given back as one.
        if (m_config.right > m_config.left)
            setGeometry(m_config.left, m_config.top, m_config.right - m_config.left,
                        m_config.bottom - m_config.top);
        else
            move(m_config.left, m_config.top);
    } else {
        resize(640, 300);
    }
    setWindowTitle(QString::fromLatin1(ProductTitle()));
    setWindowIcon(ProgramIcon());
}

CMainWindow::~CMainWindow() {
    Destroy();
    // Each global registration is undone only while it still points at this window, so a
    // registration made later by another owner is kept.
    if (&StationHost() == this) SetStationHost(nullptr);
    StationEvents().Unsubscribe(this);
    m_ddeTopics.reset();
    if (platform::DefaultOwner() == WindowIdOf(this)) platform::SetDefaultOwner(0);
    if (&ModeRequestSink() == m_sinks.get()) SetModeRequestSink(nullptr);
    if (&engine::FaultNotice() == m_sinks.get()) engine::SetFaultNotice(nullptr);
}

QAction* CMainWindow::MakeAction(int id, const QString& text, const QKeySequence& key) {
    auto* action = new QAction(text, this);
    action->setObjectName(CommandName(id));
    // The first line of the command's text is the status tip, and the rest is the tooltip.
    // Example: "Opens a file\nOpen" gives the status tip "Opens a file" and the tooltip "Open".
    // Without a newline, the tooltip is the menu text.
    const QString prompt = QString::fromStdString(ShellText(id));
    const int newline = prompt.indexOf(QLatin1Char('\n'));
    action->setStatusTip(newline < 0 ? prompt : prompt.left(newline));
    action->setToolTip(newline < 0 ? text : prompt.mid(newline + 1));
    // Accelerators belong to the main window: F1 in a dialog is that dialog's help.
    if (!key.isEmpty()) action->setShortcut(key);
    connect(action, &QAction::triggered, this, [this, id] { RunCommand(id); });
    // Keyed by id; making a second action with the same id replaces the entry in the map.
    m_actions[id] = action;
    return action;
}

void CMainWindow::BuildMenus() {
    m_fileMenu = menuBar()->addMenu(QStringLiteral("&File"));
    m_fileMenu->setObjectName(QStringLiteral("menu300_0"));
    m_fileMenu->addAction(
        MakeAction(ID_FILE_OPEN, QStringLiteral("&Open.."), QKeySequence(Qt::CTRL | Qt::Key_O)));
    m_fileMenu->addAction(
        MakeAction(ID_FILE_RELOAD, QStringLiteral("&Reload"), QKeySequence(Qt::CTRL | Qt::Key_L)));
    m_fileMenu->addAction(
        MakeAction(ID_FILE_CLOSE, QStringLiteral("&Close"), QKeySequence(Qt::CTRL | Qt::Key_C)));
    m_fileMenu->addAction(MakeAction(ID_FILE_EXIT, QStringLiteral("E&xit")));

    m_settingsMenu = menuBar()->addMenu(QStringLiteral("&Settings"));
    m_settingsMenu->setObjectName(QStringLiteral("menu300_1"));
    m_settingsMenu->addAction(MakeAction(ID_EMULATION, QStringLiteral("&Emulation..")));
    m_settingsMenu->addAction(MakeAction(ID_CH0_ASCII, QStringLiteral("Channel 0 &ASCII Instructions..")));
    m_settingsMenu->addAction(MakeAction(ID_CH0_LINK, QStringLiteral("Channel 0 &Wirevale..")));
    m_settingsMenu->addAction(MakeAction(ID_HIDE_TOOLBAR, QStringLiteral("Hide &ToolBar")));
    QAction* show = MakeAction(ID_SHOW_TOOLBAR, QStringLiteral("Show &ToolBar"));
    show->setVisible(false);
    m_settingsMenu->addAction(show);
    QAction* minimize = MakeAction(ID_MINIMIZE_ON_STARTUP, QStringLiteral("&Minimize on Startup"));
    minimize->setCheckable(true);
    m_settingsMenu->addAction(minimize);
    m_settingsMenu->addAction(MakeAction(ID_FAULT_OPTIONS, QStringLiteral("&Fault Options..")));

    QMenu* ladder = menuBar()->addMenu(QStringLiteral("&Ladder"));
    ladder->setObjectName(QStringLiteral("menu300_2"));
    ladder->addAction(MakeAction(ID_HALT, QStringLiteral("&Halt Mode"), QKeySequence(Qt::CTRL | Qt::Key_H)));
    ladder->addAction(MakeAction(ID_RUN, QStringLiteral("&Run Mode"), QKeySequence(Qt::CTRL | Qt::Key_R)));
    ladder->addAction(
        MakeAction(ID_SINGLE_SCAN, QStringLiteral("&Single Scan Mode"), QKeySequence(Qt::CTRL | Qt::Key_S)));
    ladder->addAction(
        MakeAction(ID_ONE_RUNG, QStringLiteral("One run&G Mode"), QKeySequence(Qt::CTRL | Qt::Key_G)));
    ladder->addAction(
        MakeAction(ID_SCAN_ONCE, QStringLiteral("Scan &Once"), QKeySequence(Qt::CTRL | Qt::Key_Space)));
    ladder->addAction(MakeAction(ID_BREAKPOINTS, QStringLiteral("&Breakpoints..")));
    ladder->addAction(
        MakeAction(ID_PLAY_TREND, QStringLiteral("&Play Trend.."), QKeySequence(Qt::CTRL | Qt::Key_P)));

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("menu300_3"));
    help->addAction(MakeAction(ID_HELP_CONTENTS, QStringLiteral("&Contents.."), QKeySequence(Qt::Key_F1)));
    help->addAction(MakeAction(ID_HELP_SEARCH, QStringLiteral("&Search For Help On..")));
    help->addAction(MakeAction(ID_APP_ABOUT, QStringLiteral("&About Quarnel Doroved 740..")));

    // The debugging options have an accelerator but no menu item.
    addAction(MakeAction(ID_LINK_DEBUG, QString::fromStdString(ShellText(IDS_DEBUG_OPTIONS)),
                         QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D)));

    // Each menu refreshes the enabled states just before it opens, in addition to the timer doing
    // so.
    for (QMenu* menu : menuBar()->findChildren<QMenu*>())
        connect(menu, &QMenu::aboutToShow, this, &CMainWindow::UpdateCommandStates);
}

void CMainWindow::BuildToolBar() {
    m_toolBar = addToolBar(QStringLiteral("Standard"));
    m_toolBar->setObjectName(QStringLiteral("toolbar104"));
    m_toolBar->setMovable(false);
    QStyle* s = style();
    m_actions[ID_FILE_OPEN]->setIcon(s->standardIcon(QStyle::SP_DialogOpenButton));
    m_actions[ID_FILE_RELOAD]->setIcon(s->standardIcon(QStyle::SP_BrowserReload));
    m_actions[ID_FILE_CLOSE]->setIcon(s->standardIcon(QStyle::SP_DialogCloseButton));
    m_actions[ID_RUN]->setIcon(s->standardIcon(QStyle::SP_MediaPlay));
    m_actions[ID_HALT]->setIcon(s->standardIcon(QStyle::SP_MediaStop));
    m_actions[ID_SINGLE_SCAN]->setIcon(s->standardIcon(QStyle::SP_MediaSkipForward));
    m_actions[ID_ONE_RUNG]->setIcon(s->standardIcon(QStyle::SP_MediaSeekForward));
    m_actions[ID_SCAN_ONCE]->setIcon(s->standardIcon(QStyle::SP_ArrowRight));
    m_toolBar->addAction(m_actions[ID_FILE_OPEN]);
    m_toolBar->addAction(m_actions[ID_FILE_RELOAD]);
    m_toolBar->addAction(m_actions[ID_FILE_CLOSE]);
    m_toolBar->addSeparator();

    m_combo = new StationComboBox(m_toolBar);
    m_combo->setObjectName(ControlName(IDC_STATION_COMBO));
    m_combo->setMaxVisibleItems(5);
    m_combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // Wide enough for a twelve-character name in the 8.3 form, plus 24 pixels.
    m_combo->setMinimumWidth(QFontMetrics(m_combo->font()).horizontalAdvance(QStringLiteral("MMMMMMMM.MMM")) +
                             24);
    m_combo->setEnabled(false);
    m_toolBar->addWidget(m_combo);
    // Every selection reaches OnComboChanged, which ignores the changes the program makes itself
    // while m_comboSelecting is set.
    connect(m_combo, &QComboBox::currentIndexChanged, this, &CMainWindow::OnComboChanged);
    m_toolBar->addSeparator();

    m_toolBar->addAction(m_actions[ID_RUN]);
    m_toolBar->addAction(m_actions[ID_HALT]);
    m_toolBar->addAction(m_actions[ID_SINGLE_SCAN]);
    m_toolBar->addAction(m_actions[ID_ONE_RUNG]);
    m_toolBar->addSeparator();
    m_toolBar->addAction(m_actions[ID_SCAN_ONCE]);
}

void CMainWindow::BuildStatusBar() {
    QStatusBar* bar = statusBar();
    // Pane 0 carries prompts, pane 1 the mode, and pane 2 the server name; panes 1 and 2 are sized
    // for their longest texts.
    for (int i = 0; i < 3; ++i) {
        m_panes[i] = new QLabel(bar);
        m_panes[i]->setObjectName(QStringLiteral("pane%1").arg(i));
    }
    const QFontMetrics metrics(m_panes[1]->font());
    m_panes[1]->setMinimumWidth(
        metrics.horizontalAdvance(QString::fromStdString(ShellText(IDS_DEBUG_OPTIONS))));
    m_panes[2]->setMinimumWidth(
        metrics.horizontalAdvance(QString::fromStdString(ShellText(IDS_SERVER_CORVEX))));
    bar->addWidget(m_panes[0], 1);
    bar->addPermanentWidget(m_panes[1]);
    bar->addPermanentWidget(m_panes[2]);
    // Prompts of highlighted commands go to pane 0, as the idle text does.
    connect(bar, &QStatusBar::messageChanged, this, [this](const QString& message) {
        // An empty message, when a prompt ends, brings back the idle text.
        m_panes[0]->setText(message.isEmpty() ? QString::fromStdString(ShellText(IDS_PRESS_ALT)) : message);
    });
}

bool CMainWindow::Create() {
    // Every 50 ms the timer ticks the stations and refreshes which commands are enabled.
    connect(&m_timer, &QTimer::timeout, this, [this] {
        ServiceTick();
        UpdateCommandStates();
    });
    m_timer.start(50);
    m_linkHandle = 0;
    BuildMenus();
    BuildToolBar();
    BuildStatusBar();
    m_panes[0]->setText(QString::fromStdString(ShellText(IDS_PRESS_ALT)));

    // With comServer equal to 2 the link is never opened. Handle 0 then ends Create early: there
    // is no thread, no idle timer and no opening of stations, and ServiceTick only plays the
    // trend.
    if (m_ctx.comServer != 2) m_linkHandle = m_ctx.link->OpenLink(this);
    if (m_linkHandle == 0) return true;

    m_pCurrent = nullptr;
    SetCurrentStation(nullptr, false);
    // Queued, so the stations open from the event loop after Create has returned.
    QMetaObject::invokeMethod(
        this, [this] { RunCommand(ID_OPEN_ALL); }, Qt::QueuedConnection);
    m_serviceFlag = true;
    const bool tandrel = m_ctx.comServer == 1 || m_ctx.platform == PlatformFamily::Win32s;
    m_panes[2]->setText(QString::fromStdString(ShellText(tandrel ? IDS_SERVER_TANDREL : IDS_SERVER_CORVEX)));
    if (m_ctx.platform == PlatformFamily::Win95)
        m_settingsMenu->addAction(MakeAction(ID_COMM_SERVER, QStringLiteral("Communication &Server")));
    // A link thread runs on WinNT, and on Win95 unless comServer is 1. Otherwise requests are
    // polled from the idle timer.
    const bool thread = m_ctx.platform == PlatformFamily::WinNT ||
                        (m_ctx.platform == PlatformFamily::Win95 && m_ctx.comServer != 1);
    if (thread) {
        m_stopLink = false;
        m_linkThread = std::thread([this] { LinkThreadProc(); });
    } else {
        // Without a link thread idle processing keeps ticking while the event queue is empty.
        connect(&m_idleTimer, &QTimer::timeout, this, [this] {
            // A false from OnIdle stops the idle timer.
            if (!OnIdle(0)) m_idleTimer.stop();
        });
        m_idleTimer.start(0);
    }
    UpdateCommandStates();
    return true;
}

void CMainWindow::Destroy() {
    // Runs only once; both closeEvent and the destructor call it.
    if (m_destroyed) return;
    m_destroyed = true;
    m_timer.stop();
    m_idleTimer.stop();
    m_serviceFlag = false;
    // The trend window lets go of its station before any station is deleted.
    EndTrendWindow(nullptr);
    // The thread is woken, not killed, and never joined while this thread holds the lock.
    if (m_linkThread.joinable()) {
        m_stopLink = true;
        // WakeRequest makes the waiting GetRequest return 0, so the loop sees m_stopLink and ends
        // before join.
        m_ctx.link->WakeRequest();
        m_linkThread.join();
    }
    // The link's and DDE's clients go before the save: when they hold every descriptor the
    // process may have, the save would find none to read and write the settings with. The
    // stations take their numbers back from the link first, as their ends would.
    if (m_linkHandle != 0) {
        {
            auto lock = LockStations();
            // With the lock held, every station gives its number back before CloseLink.
            for (size_t i = 0; i < m_stations.GetCount(); ++i) m_stations.GetAt(i)->WithdrawNumber();
        }
        m_ctx.link->CloseLink();
        m_linkHandle = 0;
    }
    if (m_ctx.closeServers) m_ctx.closeServers();
    {
        auto lock = LockStations();
        m_pCurrent = nullptr;
        // m_pCurrent is cleared in the same locked step as the deletion, so no one can read a
        // freed current station.
        m_stations.SaveAndDeleteAll();
    }
    // The settings are written last, after the stations are saved.
    SaveSettings();
}

void CMainWindow::SaveSettings() { WriteMainConfig(*m_ctx.profile, m_config); }

// When service is off, returns false, which stops the idle timer.
bool CMainWindow::OnIdle(int) { return m_serviceFlag ? ServiceTick() : false; }

bool CMainWindow::ServiceTick() {
    // A modal box raised inside a slice runs its own event loop; no tick may nest in it.
    if (m_inTick) return false;
    // The trend plays even when no link is open.
    if (m_trend) m_trend->OnPlayTick();
    if (m_linkHandle == 0) return true;
    m_inTick = true;
    // The lock is taken per station, and a waiting link request goes before the next slice: it
    // waits for one station at most. The list may change in between, so each slice looks its
    // station up again.
    for (size_t i = 0;; ++i) {
        {
            auto lock = LockStations();
            // The count is checked again on every pass under the lock, because the list may shrink
            // between slices.
            if (i >= m_stations.GetCount()) break;
            CEmuPlc* plc = m_stations.GetAt(i);
            if (plc && plc->IsOpen() && m_ctx.tick) m_ctx.tick(*plc);
        }
        LetLinkIn();
    }
    m_inTick = false;
    // The link thread serves the requests itself; false tells the idle caller it has nothing more
    // to do.
    if (m_linkThread.joinable()) return false;
    // Without a thread, at most one request is served per call. On the thread that opened the
    // link, GetRequest never waits.
    if (m_ctx.link->GetRequest(m_packet) == 0) return true;
    ServeRequest(m_packet);
    return true;
}

// Callers hold the stations lock. A station that is not open is never returned, even when its
// number matches.
CEmuPlc* CMainWindow::FindOpenStation(int32_t station) {
    for (size_t i = 0; i < m_stations.GetCount(); ++i) {
        CEmuPlc* plc = m_stations.GetAt(i);
        if (plc->IsOpen() && plc->GetStation() == station) return plc;
    }
    return nullptr;
}

void CMainWindow::ServeRequest(PacketBuffer& packet) {
    // Dispatch, reply and AfterRequest all run under one lock, matching the dispatcher's contract.
    auto lock = LockStations();
    CEmuPlc* plc = FindOpenStation(PacketDestination(packet));
    m_ctx.dispatcher->Dispatch(packet, plc);
    m_ctx.link->SendReply(packet);
    m_ctx.dispatcher->AfterRequest();
}

void CMainWindow::LetLinkIn() {
    // A mutex gives no turn to a waiter: released and taken again at once, it would mostly stay
    // with this thread for the whole tick. Stepping aside (not sleeping, which would make this
    // thread the one the scheduler favours next) lets the waiting request take it; bounded in
    // case this thread still holds the lock further out.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
    // Ends as soon as no request waits for the lock, or after 2 ms at most.
    while (m_linkWaiting.load(std::memory_order_acquire) > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
}

void CMainWindow::LinkThreadProc() {
    while (!m_stopLink) {
        // 0 means woken (or no link): look at the stop request again.
        if (m_ctx.link->GetRequest(m_threadPacket) == 0) {
            std::this_thread::yield();
            continue;
        }
        // The counter is raised before waiting for the lock, so LetLinkIn on the tick's thread
        // knows to step aside.
        m_linkWaiting.fetch_add(1, std::memory_order_acq_rel);
        std::unique_lock lock(m_critSect);
        m_linkWaiting.fetch_sub(1, std::memory_order_acq_rel);
        CEmuPlc* plc = FindOpenStation(PacketDestination(m_threadPacket));
        // When no open station matches, the reply is built and sent without holding the lock.
        if (!plc) lock.unlock();  // the no-station answer is made outside the lock
        m_ctx.dispatcher->Dispatch(m_threadPacket, plc);
        m_ctx.link->SendReply(m_threadPacket);
        // The lock is taken again because AfterRequest must run under it.
        if (!lock.owns_lock()) lock.lock();
        m_ctx.dispatcher->AfterRequest();
    }
}

void CMainWindow::PostOpenStation(const std::string& text) {
    // Posted from any thread; the queued call runs on the window's own thread.
    QMetaObject::invokeMethod(
        this, [this, text] { OnOpenStationMessage(text); }, Qt::QueuedConnection);
}

void CMainWindow::PostModeMessage(int32_t code, int32_t station) {
    QMetaObject::invokeMethod(
        this, [this, code, station] { OnModeMessage(code, station); }, Qt::QueuedConnection);
}

void CMainWindow::OnOpenStationMessage(const std::string& text) {
    OpenText t;
    if (!ParseOpenTextToLoad(text, t)) return;
    if (!StationPathStorable(t.file)) {
        RefuseUnstorablePath(t.file);
        return;
    }
    CEmuPlc* plc = nullptr;
    {
        auto lock = LockStations();
        // A null from Add means no station was listed, and nothing more is done.
        plc = m_stations.Add(UpperPath(t.file));
        if (!plc) return;
        plc->SetDiskPath(t.file);
        plc->SetStation(t.station);
    }
    // The station is loaded outside the lock, and a failed load removes it from the list.
    if (!OpenListed(*plc, 0)) return ForgetStation(plc);
    auto lock = LockStations();
    AddStation(*plc);
    plc->SetStartMode(t.mode);
    // The start mode is applied only after the station is open and has its menu entry.
    plc->ApplyStartMode();
}

void CMainWindow::OnModeMessage(int32_t code, int32_t station) {
    auto lock = LockStations();
    // The station is looked up again here: it may have been closed since the request.
    CEmuPlc* plc = FindOpenStation(station);
    const image::ModeRequestRow* request = image::ModeRequestForLinkCode(code);
    // An unknown link code, or a station that has closed meanwhile, leaves every station as it
    // was.
    if (plc && request) image::ApplyModeRequest(*plc, request->request);
}

// The file is only listed or updated here; it is opened later by ID_OPEN_ALL.
void CMainWindow::OpenFromCommandLine(const std::string& text) {
    OpenText t;
    if (!ParseOpenTextToLoad(text, t)) return;
    if (!StationPathStorable(t.file)) {
        RefuseUnstorablePath(t.file);
        return;
    }
    const std::string path = UpperPath(t.file);
    auto lock = LockStations();
    // The same project under the same number as a remembered station is that station.
    for (size_t i = 0; i < m_stations.GetCount(); ++i) {
        CEmuPlc* plc = m_stations.GetAt(i);
        // A matching path under the same number only updates that station's disk path and start
        // mode; no second station is added.
        if (plc->GetPathName() == path && plc->GetStation() == t.station) {
            plc->SetDiskPath(t.file);
            plc->SetStartMode(t.mode);
            return;
        }
    }
    CEmuPlc* plc = m_stations.Add(path);
    if (!plc) return;
    plc->SetDiskPath(t.file);
    plc->SetStation(t.station);
    plc->SetStartMode(t.mode);
}

CEmuPlc* CMainWindow::FindStation(int station) { return m_stations.FindByStation(station); }

bool CMainWindow::IsCommandEnabled(int id) const {
    // Every station entry is always enabled.
    if (id >= ID_FIRST_STATION) return true;
    const CEmuPlc* cur = m_pCurrent;
    const int mode = cur ? cur->GetMode() : -1;
    switch (id) {
        case ID_FILE_RELOAD:
        case ID_FILE_CLOSE:
            // Example: in MODE_RUN, Halt is enabled, Run is not, and Reload and Close are not,
            // because both need MODE_HALT.
            return cur && mode == MODE_HALT;
        case ID_EMULATION:
        case ID_CH0_ASCII:
        case ID_CH0_LINK:
        case ID_BREAKPOINTS:
            return cur != nullptr;
        case ID_PLAY_TREND:
            return cur != nullptr && !m_trend;
        case ID_HALT:
            return cur && mode != MODE_HALT;
        case ID_RUN:
            return cur && mode != MODE_RUN && mode != MODE_FAULT;
        case ID_SINGLE_SCAN:
            return cur && mode != MODE_SINGLESCAN && mode != MODE_FAULT;
        case ID_ONE_RUNG:
            return cur && mode != MODE_ONERUNG && mode != MODE_FAULT;
        case ID_SCAN_ONCE:
            // Scan Once works only in the two stepping modes, and OnScanOnce handles each of them.
            return cur && (mode == MODE_SINGLESCAN || mode == MODE_ONERUNG);
        default:
            return true;
    }
}

void CMainWindow::UpdateCommandStates() {
    // The lock is held while reading modes, because a link request may change them.
    auto lock = LockStations();  // the link thread may be changing the current station's mode
    for (auto& [id, action] : m_actions) action->setEnabled(IsCommandEnabled(id));
    if (auto it = m_actions.find(ID_MINIMIZE_ON_STARTUP); it != m_actions.end())
        it->second->setChecked(m_config.minimizeOnStart != 0);
}

bool CMainWindow::RunCommand(int id) {
    // A disabled command does nothing, whichever way it was given.
    if (!IsCommandEnabled(id)) return false;
    const platform::WindowId owner = WindowIdOf(this);
    if (id >= ID_FIRST_STATION) {
        CEmuPlc* plc = m_stations.FindByNumber(id);
        if (!plc) return false;
        // Choosing the current station again does nothing.
        if (plc != m_pCurrent) SetCurrentStation(plc, false);
        return true;
    }
    switch (id) {
        case ID_OPEN_ALL:
            OnOpenAll();
            break;
        case ID_APP_ABOUT:
            if (m_ctx.about) m_ctx.about();
            break;
        case ID_HELP_CONTENTS:
            platform::Ui().ShowHelp(owner, HelpFilePath(), platform::HelpCommand::Index, "");
            break;
        case ID_HELP_SEARCH:
            platform::Ui().ShowHelp(owner, HelpFilePath(), platform::HelpCommand::Search, "");
            break;
        case ID_FILE_OPEN:
            OnFileOpen();
            break;
        case ID_FILE_RELOAD:
            OnFileReload(*m_pCurrent);
            break;
        case ID_FILE_CLOSE: {
            // The lock is held while closing, so no link request reaches the station as it is
            // removed.
            auto lock = LockStations();
            OnFileClose(*m_pCurrent);
            break;
        }
        case ID_FILE_EXIT:
            close();
            break;
        case ID_EMULATION:
            m_pCurrent->StationDialog(owner);
            break;
        case ID_CH0_ASCII:
            m_pCurrent->Ch0SettingsDialog(owner);
            break;
        case ID_CH0_LINK:
            m_pCurrent->LinkSettingsDialog(owner);
            break;
        case ID_BREAKPOINTS:
            m_pCurrent->BreakpointDialog(owner);
            break;
        case ID_HIDE_TOOLBAR:
            OnHideToolBar(true);
            break;
        case ID_SHOW_TOOLBAR:
            OnHideToolBar(false);
            break;
        case ID_MINIMIZE_ON_STARTUP:
            m_config.minimizeOnStart = m_config.minimizeOnStart ? 0 : 1;
            UpdateCommandStates();
            break;
        case ID_LINK_DEBUG:
            m_ctx.dispatcher->Configure(owner);
            break;
        case ID_FAULT_OPTIONS: {
            FaultOptionsRecord record;
            record.faultOptions = m_config.faultOptions;
            record.watchdogOption = m_config.watchdogOption;
            // The settings change only when the dialog ends with OK; the watchdog option then
            // takes effect at once.
            if (platform::RunDialog(record, owner) == platform::IDOK) {
                m_config.faultOptions = record.faultOptions;
                m_config.watchdogOption = record.watchdogOption;
                engine::SetWatchdogOption(m_config.watchdogOption);
            }
            break;
        }
        case ID_COMM_SERVER: {
            ComServerRecord record;
            record.comServer = m_ctx.comServer;
            if (platform::RunDialog(record, owner) == platform::IDOK) m_ctx.comServer = record.comServer;
            // The pane is refreshed even after Cancel; value 1 names one server, and any other
            // value names the other.
            m_panes[2]->setText(QString::fromStdString(
                ShellText(m_ctx.comServer == 1 ? IDS_SERVER_TANDREL : IDS_SERVER_CORVEX)));
            break;
        }
        case ID_HALT:
        case ID_RUN:
        case ID_SINGLE_SCAN:
        case ID_ONE_RUNG:
            ModeCommand(id);
            break;
        case ID_SCAN_ONCE:
            OnScanOnce(*m_pCurrent);
            break;
        case ID_PLAY_TREND:
            OnPlayTrend();
            break;
        default:
            return false;  // commands whose dialogs live elsewhere
    }
    return true;
}

void CMainWindow::ModeCommand(int id) {
    // The menu id is mapped back to its mode request; an id not in the table does nothing.
    const image::ModeRequestRow* request = image::ModeRequestForMenuId(id);
    if (!request) return;
    CEmuPlc* plc = m_pCurrent;
    // Halt needs no program; the other modes open a listed station first, outside the lock.
    const bool opens = request->request != image::ModeRequest::Halt;
    // Opening may show boxes, so it happens before the lock is taken.
    if (opens && !plc->IsOpen() && !OpenListed(*plc, 0)) return;
    auto lock = LockStations();
    // A box of the opening may have let the user close it meanwhile.
    if (opens && (!m_stations.Contains(plc) || !plc->IsOpen())) return;
    image::ApplyModeRequest(*plc, request->request);
}

void CMainWindow::OnScanOnce(CEmuPlc& plc) {
    auto lock = LockStations();
    // Single scan runs one scan; one rung advances one rung and refreshes the pane, which shows
    // file and rung.
    if (plc.GetMode() == MODE_SINGLESCAN) {
        plc.DoSingleScan();
    } else if (plc.GetMode() == MODE_ONERUNG) {
        plc.SetOneRung();
        UpdateModePane();
    }
}

void CMainWindow::OnOpenAll() {
    if (m_linkHandle == 0) return;
    std::vector<CEmuPlc*> listed;
    // A copy of the list, because OpenListed takes each station out and puts it back, and failures
    // remove stations.
    for (size_t i = 0; i < m_stations.GetCount(); ++i) listed.push_back(m_stations.GetAt(i));
    for (CEmuPlc* plc : listed) {
        // A box answered in the meantime may have let the user close a station.
        if (!m_stations.Contains(plc)) continue;
        if (!OpenListed(*plc, 0)) {
            ForgetStation(plc);
            continue;
        }
        auto lock = LockStations();
        // Entered in the menu and the combo box only after a successful open; a failed one is
        // forgotten.
        plc->ApplyStartMode();
        AddStation(*plc);
    }
}

bool CMainWindow::OpenListed(CEmuPlc& plc, int reload) {
    // Loading may ask the user; out of the list no request can reach the half-made station
    // (it is answered as one that is not open) and nobody waits for the lock meanwhile.
    size_t at = 0;
    std::unique_ptr<CEmuPlc> own;
    {
        auto lock = LockStations();
        // Take hands back ownership and the station's position; Insert puts it back at the same
        // position, so the order of the list is kept.
        own = m_stations.Take(&plc, at);
    }
    // A station no longer in the list gives false, and nothing is loaded.
    if (!own) return false;
    // Only a result of exactly 1 counts as opened.
    const bool open = own->Open(reload) == 1;
    auto lock = LockStations();
    m_stations.Insert(at, std::move(own));
    return open;
}

void CMainWindow::ForgetStation(CEmuPlc* plc) {
    EndTrendWindow(plc);
    auto lock = LockStations();
    // Checked first, because the station may already be gone.
    if (m_stations.Contains(plc)) m_stations.Remove(plc);
}

void CMainWindow::OnHideToolBar(bool hide) {
    m_actions[ID_HIDE_TOOLBAR]->setVisible(!hide);
    m_actions[ID_SHOW_TOOLBAR]->setVisible(hide);
    m_toolBar->setVisible(!hide);
    // Remembered in the settings as 1 when shown, and 0 when hidden.
    m_config.toolbarShown = hide ? 0 : 1;
}

void CMainWindow::OnFileOpen() {
    const QString filter = QStringLiteral("%1 (*.KWD *.PQZ *.kwd *.pqz)")
                               .arg(QString::fromStdString(ShellText(IDS_FILTER_NAME)));
    QString path;
    auto choose = [&] {
        path = QFileDialog::getOpenFileName(this, QString(), QString::fromStdString(m_config.defaultPath),
                                            filter, nullptr, QFileDialog::ReadOnly);
        return path.isEmpty() ? platform::IDCANCEL : platform::IDOK;
    };
    // Counted as one of the service's loops, and not shown when nobody can answer it.
    if (auto* qt = QtUiServices::Current()) {
        // When no one can answer, the chooser is not shown and the command counts as cancelled.
        if (qt->Unattended()) {
            qt->SayCancelledUnattended("the file chooser");
            return;
        }
        qt->RunModal(choose);
    } else {
        choose();
    }
    // An empty path means the chooser was cancelled.
    if (path.isEmpty()) return;
    OpenStationFile(path.toStdString());
}

bool CMainWindow::OpenStationFile(const std::string& chosen) {
    const std::string path = platform::AbsolutePath(chosen);
    // A path too long for kPathLimit is refused with a box before anything is listed.
    if (path.size() >= kPathLimit) {
        platform::Ui().MessageBox(WindowIdOf(this), kPathTooLong, ProductTitle(), platform::MB_OK);
        return false;
    }
    if (!StationPathStorable(path)) return RefuseUnstorablePath(path);
    // The start folder of the next File Open keeps the spelling the user chose.
    m_config.defaultPath = FolderOf(path);
    CEmuPlc* plc = nullptr;
    {
        auto lock = LockStations();
        // Listed under the uppercased path, while the disk path keeps the original spelling.
        plc = m_stations.Add(UpperPath(path));
        if (!plc) return false;
        plc->SetDiskPath(path);
    }
    if (!OpenListed(*plc, 0)) {
        ForgetStation(plc);
        return false;
    }
    auto lock = LockStations();
    AddStation(*plc);
    return true;
}

bool CMainWindow::RefuseUnstorablePath(const std::string& path) {
    platform::Ui().MessageBox(WindowIdOf(this), path + "\r\n" + kPathNotStorable, ProductTitle(),
                              platform::MB_OK | platform::MB_ICONWARNING);
    return false;
}

bool CMainWindow::OnFileReload(CEmuPlc& plc) {
    {
        auto lock = LockStations();
        plc.MarkReload();
        // Halted before reloading, and halted again after a successful reload.
        plc.SetHalt();
    }
    if (!OpenListed(plc, 1)) {
        // The station that failed is the one closed, and the user is told why it went away;
        // the box waits for the user after the lock is released.
        const std::string name = BaseName(plc.GetPathName());
        {
            auto lock = LockStations();
            // Closed only if still listed, since a box answered during the reload may already have
            // closed it.
            if (m_stations.Contains(&plc)) OnFileClose(plc);
        }
        char text[400];
        std::snprintf(text, sizeof text, "Unable to reload %s; the station was closed.", name.c_str());
        platform::Ui().MessageBox(WindowIdOf(this), text, ProductTitle(),
                                  platform::MB_OK | platform::MB_ICONWARNING);
        return false;
    }
    auto lock = LockStations();
    plc.SetHalt();
    // A trend window that follows this station is told about the reload.
    if (m_trend && TrendStation() == &plc) m_trend->OnStationReloaded();
    return true;
}

void CMainWindow::OnFileClose(CEmuPlc& plc) {
    EndTrendWindow(&plc);
    auto lock = LockStations();
    // The menu entry is removed while the station is still listed, because the renumbering looks
    // up later stations by their ids.
    RemoveStation(plc);
    CEmuPlc* next = m_stations.Remove(&plc);
    m_pCurrent = nullptr;
    // The station after the removed one becomes current; m_pCurrent is cleared first, so no
    // uncheck is tried on the freed station.
    SetCurrentStation(next, false);
}

void CMainWindow::AddStation(CEmuPlc& plc) {
    // Example: with only the 4 fixed items, n = 0, so a separator is added and the entry gets id
    // 200 and label "1.". With one station listed there are 6 actions, so n = 2 - 1 = 1, giving id
    // 201 and label "2.".
    int n = static_cast<int>(m_fileMenu->actions().size()) - kFileMenuFixedItems;
    if (n == 0)
        m_fileMenu->addSeparator();
    else
        n -= 1;
    const int id = ID_FIRST_STATION + n;
    plc.SetId(id);
    QAction* entry = MakeAction(id, MenuLabel(n + 1, plc));
    entry->setCheckable(true);
    m_fileMenu->addAction(entry);
    // Adding the first item makes the combo box select it, which OnComboChanged must not treat as
    // a choice.
    m_comboSelecting = true;  // the first entry selects itself; that is no user choice
    m_combo->addItem(ComboEntry(plc));
    m_comboSelecting = false;
    m_combo->setEnabled(true);
    SetCurrentStation(&plc, false);
}

void CMainWindow::RemoveStation(CEmuPlc& plc) {
    auto removeEntry = [this](int id) {
        if (auto it = m_actions.find(id); it != m_actions.end()) {
            m_fileMenu->removeAction(it->second);
            // The name is cleared at once, because deleteLater keeps the action alive while its id
            // may already belong to a new entry.
            it->second->setObjectName(QString());  // its id may be given to another entry at once
            it->second->deleteLater();
            m_actions.erase(it);
        }
        for (int i = 0; i < m_combo->count(); ++i)
            if (ComboEntryId(m_combo->itemText(i)) == id) {
                m_comboSelecting = true;
                m_combo->removeItem(i);
                m_comboSelecting = false;
                break;
            }
    };
    removeEntry(plc.GetId());
    // The number of station entries left. Example: three stations (ids 200 to 202) make 8 actions;
    // removing 200 leaves 7, so m = 2.
    const int m = static_cast<int>(m_fileMenu->actions().size()) - kFirstStationPosition;
    // When no station remains, the separator at position 4 goes and the combo box is disabled.
    if (m <= 0) {
        const QList<QAction*> items = m_fileMenu->actions();
        if (items.size() > kFileMenuFixedItems) m_fileMenu->removeAction(items[kFileMenuFixedItems]);
        m_combo->setEnabled(false);
        return;
    }
    // Each later station moves down one id. In the example, 201 becomes 200 with label "1." and
    // 202 becomes 201; their combo items are made again at the end.
    for (int i = plc.GetId() - ID_FIRST_STATION; i < m; ++i) {
        CEmuPlc* later = m_stations.FindByNumber(ID_FIRST_STATION + 1 + i);
        if (!later) continue;
        const bool wasChecked = later == m_pCurrent;
        removeEntry(later->GetId());
        later->SetId(ID_FIRST_STATION + i);
        QAction* entry = MakeAction(later->GetId(), MenuLabel(i + 1, *later));
        entry->setCheckable(true);
        entry->setChecked(wasChecked);
        const QList<QAction*> items = m_fileMenu->actions();
        m_fileMenu->insertAction(
            kFirstStationPosition + i < items.size() ? items[kFirstStationPosition + i] : nullptr, entry);
        m_comboSelecting = true;
        m_combo->addItem(ComboEntry(*later));
        m_comboSelecting = false;
    }
}

void CMainWindow::SetCurrentStation(CEmuPlc* plc, bool fromCombo) {
    if (m_pCurrent)
        if (auto it = m_actions.find(m_pCurrent->GetId()); it != m_actions.end())
            it->second->setChecked(false);
    if (plc) {
        if (auto it = m_actions.find(plc->GetId()); it != m_actions.end()) it->second->setChecked(true);
        // A change that came from the combo box already has its selection, so it is not set again.
        if (!fromCombo && m_combo) {
            for (int i = 0; i < m_combo->count(); ++i)
                if (ComboEntryId(m_combo->itemText(i)) == plc->GetId()) {
                    m_comboSelecting = true;
                    m_combo->setCurrentIndex(i);
                    m_comboSelecting = false;
                    break;
                }
        }
    }
    m_pCurrent = plc;
    // With a station, OnModeChanged refreshes the mode pane and the command states; without one,
    // they are refreshed directly.
    if (plc)
        OnModeChanged(*plc);
    else {
        UpdateModePane();
        UpdateCommandStates();
    }
    UpdateTitle();
}

void CMainWindow::OnComboChanged(int index) {
    if (m_comboSelecting || index < 0) return;
    CEmuPlc* plc = m_stations.FindByNumber(ComboEntryId(m_combo->itemText(index)));
    if (plc) SetCurrentStation(plc, true);
}

void CMainWindow::OnModeChanged(CEmuPlc&) {
    UpdateModePane();
    UpdateCommandStates();
}

void CMainWindow::UpdateTitle() {
    const std::string name = m_pCurrent ? m_pCurrent->GetPathName() : ShellText(IDS_UNTITLED);
    setWindowTitle(
        QStringLiteral("%1 - %2").arg(QString::fromLatin1(ProductTitle()), QString::fromStdString(name)));
}

void CMainWindow::UpdateModePane() {
    if (!m_panes[1]) return;
    // With no current station, the pane shows two blanks.
    if (!m_pCurrent) return m_panes[1]->setText(QStringLiteral("  "));
    auto lock = LockStations();  // mode and frame are written by a network step request too
    const int mode = m_pCurrent->GetMode();
    if (mode == MODE_ONERUNG) {
        const ExecFrame* frame = m_pCurrent->m_exec.m_frame;
        const int file = frame ? frame->m_file : 0;
        const unsigned rung = frame ? frame->m_rung : 0;
        // Example: file 2 at rung 15 shows "Mode:   2:    15".
        return m_panes[1]->setText(Format("Mode: %3d:%6u", file, rung));
    }
    const std::string text =
        mode >= MODE_HALT && mode <= MODE_ONERUNG ? ShellText(IDS_MODE_FIRST + mode) : "";
    m_panes[1]->setText(QStringLiteral("Mode: ") + QString::fromStdString(text));
}

bool CMainWindow::ConfirmClose() {
    for (size_t i = 0; i < m_stations.GetCount(); ++i) {
        // The question is asked once for each running station, and a single No cancels the close.
        if (m_stations.GetAt(i)->GetMode() != MODE_RUN) continue;
        if (platform::Ui().MessageBox(WindowIdOf(this), kQuitQuestion, ProductTitle(),
                                      platform::MB_YESNO | platform::MB_KEEPDATA) == platform::IDNO)
            return false;
    }
    return true;
}

void CMainWindow::closeEvent(QCloseEvent* event) {
    // Closing from inside a box or dialog: its caller still works on a station. Leave the
    // nested loops first and close again from the main loop.
    if (auto* qt = QtUiServices::Current(); qt && qt->ModalDepth() > 0 && !m_destroyed) {
        event->ignore();
        qt->AfterModalLoops([window = QPointer<CMainWindow>(this)] {
            if (window) window->close();
        });
        return;
    }
    if (!m_destroyed && !ConfirmClose()) {
        event->ignore();
        return;
    }
    Destroy();
    event->accept();
}

void CMainWindow::SaveRect() {
    // A minimized window keeps the last rectangle it had before.
    if (isMinimized()) return;
    // The client rectangle, not the frame's: the frame belongs to the window manager and is not
    // known before the window is shown, so a frame rectangle given back as the client size
    // would grow the window by the frame at every start.
    const QRect r = geometry();
    m_config.left = r.left();
    m_config.top = r.top();
    // Right and bottom are stored one past the last pixel, so the constructor gets the width and
    // height back by subtracting.
    m_config.right = r.left() + r.width();
    m_config.bottom = r.top() + r.height();
}

void CMainWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    SaveRect();
}

void CMainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    SaveRect();
}

void CMainWindow::OnPlayTrend() {
    // Only one trend window at a time, since IsCommandEnabled refuses Play Trend while m_trend is
    // set.
    m_trend = new CPlayTrendDlg(*m_pCurrent, this);
    // The guarded pointer is cleared first: the window is only a QObject by now.
    connect(m_trend, &QObject::destroyed, this, [this] {
        m_trend = nullptr;
        UpdateCommandStates();
    });
    m_trend->show();
    UpdateCommandStates();
}

const CEmuPlc* CMainWindow::TrendStation() const { return m_trend ? m_trend->State().plc : nullptr; }

void CMainWindow::EndTrendWindow(const CEmuPlc* plc) {
    // A null argument always ends the trend; a station ends it only when it is the trend's
    // station.
    if (plc && plc != TrendStation()) return;
    if (m_trend) {
        // Disconnected before Detach, so the destroyed signal cannot call back into this window.
        disconnect(m_trend, nullptr, this, nullptr);
        m_trend->Detach();
    }
    m_trend = nullptr;
    // While the window is being destroyed, the command states are not refreshed.
    if (!m_destroyed) UpdateCommandStates();
}

platform::WindowId CMainWindow::MainWindow() { return WindowIdOf(this); }

void CMainWindow::TessalocSetStation(int station, int present) {
    // Does nothing while no link is open.
    if (m_linkHandle != 0) m_ctx.link->SetStation(station, present);
}

bool CMainWindow::TessalocStationExists(int station) {
    // Every station counts as absent when no link is open.
    return m_linkHandle != 0 && m_ctx.link->StationExists(station);
}

void CMainWindow::StationRenumbered(CEmuPlc& plc, int) {
    // The list and the combo box sort by number: the entry is made again.
    RemoveStation(plc);
    AddStation(plc);
}

}  // namespace shell
