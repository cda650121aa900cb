#pragma once
// VxSplash and VxSplash2: a borderless picture with a grey status band, shown while a program starts.
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "aboutserver/dib.h"
#include "aboutserver/module.h"

namespace aboutserver {

inline constexpr std::size_t kMaxStatusBytes = 255;

// The longest start of `text` of at most `bytes` bytes that ends on a whole character.
std::string CutUtf8(const std::string& text, std::size_t bytes);

class CSplashWnd : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString statusText READ StatusText)
public:
    enum class Kind { Splash, Splash2 };
    // Keeps `owner` alive until the window is gone; `closed` tells the owner that its window is closing.
    CSplashWnd(Kind kind, IUnknown* owner, std::function<void()> closed, QWidget* parent,
               std::string resPath);
    ~CSplashWnd() override;

    bool CreateFromResource(int32_t id, uint32_t duration);
    bool CreateFromFile(const std::string& path, uint32_t duration);
    bool Create(uint32_t duration);

    // The first call in a period only sets the close mark; a call with the mark set closes.
    void Close();
    // Closes at once, whatever the mark says. Idempotent: the timer stops, the window hides, the picture
    // goes and the owner learns of it. From the window's own handlers the object is deleted (and the owner
    // let go) later by the event loop; otherwise the caller deletes it.
    void CloseNow();
    void SetStatusText(const std::string& text);
    QString StatusText() const {
        return QString::fromUtf8(m_status.data(), static_cast<qsizetype>(m_status.size()));
    }
    // The status as the band shows it: one line, cut with an ellipsis where it is wider than the band.
    QString ShownStatus() const;
    bool CloseMark() const { return m_mark; }
    int PeriodMs() const { return m_timer.interval(); }
    bool Closed() const { return m_closed; }
    QSize PictureSize() const { return m_pictureSize; }
    // The picture, made at the first paint.
    const CDIB* Picture() const { return m_picture.get(); }

public slots:
    void OnTimer();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    enum class Source { BuiltIn, Resource, File };
    void Finish(bool deferred);
    QRect StatusRoom() const;
    void MakePicture();

    Kind m_kind;
    IUnknown* m_owner;
    std::function<void()> m_closedNotice;
    std::string m_resPath;
    Source m_source = Source::BuiltIn;
    int32_t m_resId = 0;
    std::string m_file;
    QSize m_pictureSize;
    QRect m_statusRect;
    std::string m_status;
    std::unique_ptr<CDIB> m_picture;
    CDIBPal m_palette;
    QTimer m_timer;
    bool m_mark = false;
    bool m_closed = false;
};

// State and behaviour shared by both splash objects.
template <class I>
class SplashObject : public DispatchObject<I> {
public:
    CSplashWnd* Window() const { return m_wnd; }

protected:
    ~SplashObject() override;
    HRESULT DoShow(CSplashWnd::Kind kind, ULONG parentId);
    HRESULT DoDestroySplash();
    HRESULT DoSetSplashText(BSTR text);

    ULONG m_duration = 0;
    std::string m_bmpPath, m_appName, m_resPath, m_registryRoot;
    LONG m_bmpResId = 0;
    QPointer<CSplashWnd> m_wnd;
};

class CVxSplash final : public SplashObject<IVxSplash> {
public:
    HALVORA_IVXSPLASH_MEMBERS(MINICOM_IMPL, IVxSplash)
};

class CVxSplash2 final : public SplashObject<IVxSplash2> {
public:
    HALVORA_IVXSPLASH2_MEMBERS(MINICOM_IMPL, IVxSplash2)

private:
    ULONG m_parentWnd = 0, m_parentHwnd = 0;
};

}  // namespace aboutserver
