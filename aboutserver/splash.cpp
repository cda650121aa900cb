/*
 * Shows a borderless splash window with a picture over a grey status band, driven by the two
 * splash objects. DoShow builds a CSplashWnd, which reserves the picture's size at creation and
 * decodes the picture only at its first paint. A repeating timer sets a mark on its first tick and
 * closes the window on its second; once the mark is set, a click closes it too. The window holds a
 * reference on its owning object until destroyed and calls back on closing, so the object forgets
 * it. DestroySplash closes and deletes the window at once, while a timer or click close deletes it
 * later from the event loop.
 */
#include "aboutserver/splash.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include "aboutserver/artwork.h"
#include "aboutserver/resources.h"
#include "aboutserver/seams.h"
#include "aboutserver/textfit.h"
#include "platform/fs/atomic_file.h"

namespace aboutserver {

using namespace platform::com;

namespace {

constexpr QRgb kBand = qRgb(173, 173, 173);
// Longest accepted SplashDuration in seconds; DoShow turns 0 or anything larger into 1.
constexpr uint32_t kMaxDuration = 30;
// A file larger than any picture the reader accepts is not measured.
constexpr std::size_t kMaxBmpBytes = std::size_t(1) << 31;

// The window among the host's live ones; none for an unknown id.
QWidget* FindWindow(ULONG id) {
    // Zero means no parent. Otherwise the native id is mapped to its widget and then to that
    // widget's top-level window, so a child control's id still parents to the whole window.
    if (id == 0) return nullptr;
    QWidget* w = QWidget::find(static_cast<WId>(id));
    return w ? w->window() : nullptr;
}

}  // namespace

std::string CutUtf8(const std::string& text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    std::size_t n = bytes;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return text.substr(0, n);
}

// ---------------------------------------------------------------- CSplashWnd

CSplashWnd::CSplashWnd(Kind kind, IUnknown* owner, std::function<void()> closed, QWidget* parent,
                       std::string resPath)
    : QWidget(parent, kind == Kind::Splash2
                          ? Qt::Tool | Qt::FramelessWindowHint
                          : Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_kind(kind),
      m_owner(owner),
      m_closedNotice(std::move(closed)),
      m_resPath(std::move(resPath)) {
    setObjectName(QStringLiteral("VxSplashWnd"));
    if (kind == Kind::Splash) setWindowTitle(QStringLiteral("VxI Splash Screen"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The window keeps its owner alive; the matching Release is the destructor's last step.
    m_owner->AddRef();
    connect(&m_timer, &QTimer::timeout, this, &CSplashWnd::OnTimer);
}

CSplashWnd::~CSplashWnd() {
    // Also reached when a parent window takes this one with it.
    if (!m_closed) {
        m_closed = true;
        m_timer.stop();
        if (m_closedNotice) m_closedNotice();
    }
    // The owner goes last: its own release may end the object.
    m_owner->Release();
}

bool CSplashWnd::CreateFromResource(int32_t id, uint32_t duration) {
    m_source = Source::Resource;
    m_resId = id;
    m_file.clear();
    return Create(duration);
}

bool CSplashWnd::CreateFromFile(const std::string& path, uint32_t duration) {
    m_source = Source::File;
    m_file = path;
    m_resId = 0;
    return Create(duration);
}

bool CSplashWnd::Create(uint32_t duration) {
    if (m_source == Source::File) {
        std::string data;
        // A file that cannot be read within kMaxBmpBytes falls back to the built-in picture.
        if (!platform::ReadRegularFile(m_file, kMaxBmpBytes, data)) {
            m_source = Source::BuiltIn;
        } else {
            // A file that is no valid picture shows the empty 16 x 16 one.
            CDIB probe;
            probe.Read(reinterpret_cast<const uint8_t*>(data.data()), data.size());
            m_pictureSize = QSize(probe.GetWidth(), probe.GetHeight());
        }
    } else if (m_source == Source::Resource) {
        CDIB probe;
        if (probe.LoadResourceFrom(m_resId, m_resPath))
            m_pictureSize = QSize(probe.GetWidth(), probe.GetHeight());
        else
            m_source = Source::BuiltIn;
    }
    if (m_source == Source::BuiltIn) m_pictureSize = QSize(kSplashWidth, kSplashHeight);

    const int h = QFontMetrics(font()).height();
    // The band is two text lines tall and sits under the picture: a 400 x 300 picture with a
    // 16-pixel font height gives a 400 x 332 window with the band at (0, 300, 400, 32).
    m_statusRect = QRect(0, m_pictureSize.height(), m_pictureSize.width(), 2 * h);
    resize(m_pictureSize.width(), m_pictureSize.height() + 2 * h);

    QRect area;
    const QWidget* parent = parentWidget();
    if (parent) {
        // For a maximized or minimized parent its normal geometry is used. With no parent and no
        // screen the area stays empty, so the window is centred on the point (0, 0).
        area = parent->isMaximized() || parent->isMinimized() ? parent->normalGeometry()
                                                              : parent->frameGeometry();
    } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        area = screen->geometry();
    }
    // Centres the window in the area: a 400 x 332 window in 1920 x 1080 at (0, 0) goes to (760,
    // 374).
    move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
    show();
    // The period is the whole duration. The first tick only sets the mark, so the splash stays up
    // until the second tick, two periods after showing.
    m_timer.start(static_cast<int>(duration * 1000));
    return true;
}

void CSplashWnd::Close() {
    // The first call only marks the splash as closable; a later call closes it.
    if (!m_mark) {
        m_mark = true;
        return;
    }
    Finish(true);
}

void CSplashWnd::CloseNow() { Finish(false); }

// Guarded by m_closed, and the notice is cleared after its call, so neither can run twice. A
// deferred close leaves deletion to the event loop because it runs inside this window's own timer
// or mouse handler; CloseNow leaves deletion to its caller.
void CSplashWnd::Finish(bool deferred) {
    if (m_closed) return;
    m_closed = true;
    m_timer.stop();
    hide();
    m_picture.reset();
    if (m_closedNotice) m_closedNotice();
    m_closedNotice = nullptr;
    if (deferred) deleteLater();
}

void CSplashWnd::OnTimer() {
    if (m_closed) return;
    if (m_mark) {
        m_timer.stop();
        Close();
    } else {
        m_mark = true;
    }
}

void CSplashWnd::mousePressEvent(QMouseEvent* event) {
    // A click closes the splash only after the first tick has set the mark, so the minimum display
    // time holds.
    if (m_mark && !m_closed) Close();
    QWidget::mousePressEvent(event);
}

void CSplashWnd::SetStatusText(const std::string& text) {
    m_status = CutUtf8(text, kMaxStatusBytes);
    // repaint draws the band at once instead of queueing an update.
    repaint(m_statusRect);
}

// The room inside the band's raised frame.
QRect CSplashWnd::StatusRoom() const { return m_statusRect.adjusted(3, 3, -3, -3); }

QString CSplashWnd::ShownStatus() const {
    return ElideLine(StatusText(), fontMetrics(), StatusRoom().width());
}

void CSplashWnd::MakePicture() {
    m_picture = std::make_unique<CDIB>();
    switch (m_source) {
        case Source::File:
            m_picture->Read(m_file);
            break;
        case Source::Resource:
            m_picture->LoadResourceFrom(m_resId, m_resPath);
            break;
        case Source::BuiltIn:
            m_picture->LoadResource(DisplayDepth() >= 8 ? kSplash256 : kSplash16);
            break;
    }
    m_palette.Create(*m_picture);
}

void CSplashWnd::paintEvent(QPaintEvent*) {
    if (m_closed) return;
    if (!m_picture) MakePicture();
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    m_picture->Draw(p, 0, 0);

    p.fillRect(m_statusRect, QColor(kBand));
    // A raised frame: the band's grey at the top and left, white at the bottom and right.
    const QRect r = m_statusRect;
    p.setPen(QColor(kBand));
    p.drawLine(r.topLeft(), r.topRight() - QPoint(1, 0));
    p.drawLine(r.topLeft(), r.bottomLeft() - QPoint(0, 1));
    p.setPen(Qt::white);
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
    const QRect inner = StatusRoom();
    p.setClipRect(inner);
    p.setPen(Qt::black);
    p.setBackground(QColor(kBand));
    p.setBackgroundMode(Qt::OpaqueMode);
    const QString text = ShownStatus();
    const int tw = p.fontMetrics().horizontalAdvance(text);
    p.drawText(inner.x() + (inner.width() - tw) / 2, inner.top() + 3 + p.fontMetrics().ascent(), text);
}

// ---------------------------------------------------------------- SplashObject

template <class I>
SplashObject<I>::~SplashObject() {
    delete m_wnd.data();
}

template <class I>
HRESULT SplashObject<I>::DoShow(CSplashWnd::Kind kind, ULONG parentId) {
    // A splash without an AppName is refused before any window or application is made.
    if (m_appName.empty()) return E_INVALIDARG;
    EnsureApplication();
    // A second Show replaces the earlier splash.
    if (m_wnd) DoDestroySplash();
    // The corrected value is stored, so SplashDuration reads back 1 after a Show that was given 0
    // or 45.
    if (m_duration == 0 || m_duration > kMaxDuration) m_duration = 1;

    auto* wnd = new CSplashWnd(
        kind, static_cast<I*>(this), [this] { m_wnd = nullptr; }, FindWindow(parentId), m_resPath);
    m_wnd = wnd;
    // A non-zero BMPResID wins over BMPPath; with neither set, the plain Create is used.
    const bool made = m_bmpResId != 0      ? wnd->CreateFromResource(m_bmpResId, m_duration)
                      : !m_bmpPath.empty() ? wnd->CreateFromFile(m_bmpPath, m_duration)
                                           : wnd->Create(m_duration);
    if (!made) {
        wnd->CloseNow();
        delete wnd;
        return E_FAIL;
    }
    wnd->update();
    return S_OK;
}

template <class I>
HRESULT SplashObject<I>::DoDestroySplash() {
    CSplashWnd* wnd = m_wnd;
    if (!wnd) return E_FAIL;
    wnd->CloseNow();
    // The caller holds its own reference, so the window's release cannot end this object here.
    delete wnd;
    return S_OK;
}

template <class I>
HRESULT SplashObject<I>::DoSetSplashText(BSTR text) {
    // Text set while no splash is shown is dropped, and the call still returns S_OK.
    if (m_wnd) {
        m_wnd->SetStatusText(Utf8FromBstr(text));
        m_wnd->update();
    }
    return S_OK;
}

// Explicit instantiations, needed because the template's members are defined only in this file.
template class SplashObject<IVxSplash>;
template class SplashObject<IVxSplash2>;

// ---------------------------------------------------------------- CVxSplash

HRESULT CVxSplash::Show() { return DoShow(CSplashWnd::Kind::Splash, 0); }
HRESULT CVxSplash::DestroySplash() { return DoDestroySplash(); }
HRESULT CVxSplash::SetSplashText(BSTR text) { return DoSetSplashText(text); }
HALVORA_NUMBER_PROPERTY(CVxSplash, SplashDuration, ULONG, m_duration)
HALVORA_TEXT_PROPERTY(CVxSplash, BMPPath, m_bmpPath)
HALVORA_NUMBER_PROPERTY(CVxSplash, BMPResID, LONG, m_bmpResId)
HALVORA_TEXT_PROPERTY(CVxSplash, AppName, m_appName)
HALVORA_TEXT_PROPERTY(CVxSplash, ResPath, m_resPath)
HALVORA_TEXT_PROPERTY(CVxSplash, RegistryRoot, m_registryRoot)

// ---------------------------------------------------------------- CVxSplash2

HRESULT CVxSplash2::Show() {
    // ParentWnd takes precedence; the two setters below clear each other, so normally only one of
    // them is non-zero.
    return DoShow(CSplashWnd::Kind::Splash2, m_parentWnd ? m_parentWnd : m_parentHwnd);
}
HRESULT CVxSplash2::DestroySplash() { return DoDestroySplash(); }
HRESULT CVxSplash2::SetSplashText(BSTR text) { return DoSetSplashText(text); }
HRESULT CVxSplash2::PutOnTop() {
    if (m_wnd) {
        m_wnd->raise();
        m_wnd->activateWindow();
        m_wnd->repaint();
    }
    return S_OK;
}
HALVORA_NUMBER_PROPERTY(CVxSplash2, SplashDuration, ULONG, m_duration)
HALVORA_TEXT_PROPERTY(CVxSplash2, BMPPath, m_bmpPath)
HALVORA_NUMBER_PROPERTY(CVxSplash2, BMPResID, LONG, m_bmpResId)
HALVORA_TEXT_PROPERTY(CVxSplash2, AppName, m_appName)
HALVORA_TEXT_PROPERTY(CVxSplash2, ResPath, m_resPath)
HALVORA_TEXT_PROPERTY(CVxSplash2, RegistryRoot, m_registryRoot)
HRESULT CVxSplash2::get_ParentWnd(ULONG* out) {
    if (!out) return E_POINTER;
    *out = m_parentWnd;
    return S_OK;
}
HRESULT CVxSplash2::put_ParentWnd(ULONG in) {
    m_parentWnd = in;
    m_parentHwnd = 0;
    return S_OK;
}
HRESULT CVxSplash2::get_ParentHWND(ULONG* out) {
    if (!out) return E_POINTER;
    *out = m_parentHwnd;
    return S_OK;
}
HRESULT CVxSplash2::put_ParentHWND(ULONG in) {
    m_parentHwnd = in;
    m_parentWnd = 0;
    return S_OK;
}

}  // namespace aboutserver
