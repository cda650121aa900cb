/*
 * Drives CVxSplash and CVxSplash2 by hand: SetUp makes one of each with an app name, a tick is a
 * direct OnTimer call and a click is a synthesized mouse press. The checks cover duration
 * clamping, the close rules, reference counts, picture sources and sizes, centring on a parent,
 * and the status text's length limits and band colours. The open window holds a reference to its
 * object, which is given back only when deferred deletes run. TearDown closes any open window,
 * flushes those deletes and expects each object's Release to reach zero.
 */
#include "aboutserver/splash.h"

#include <QMouseEvent>
#include <QScreen>

#include "aboutserver/artwork.h"
#include "aboutserver/textfit.h"
#include "aboutserver_test_env.h"

namespace aboutserver {
namespace {

using namespace platform::com;

// Splash objects of both kinds, driven by hand: ticks are OnTimer calls, clicks are mouse events.
class SplashTest : public ServerWidgetTest {
protected:
    void SetUp() override {
        ServerWidgetTest::SetUp();
        splash_ = new CVxSplash();
        splash2_ = new CVxSplash2();
        PutText(splash_, &CVxSplash::put_AppName, "Widget");
        PutText(splash2_, &CVxSplash2::put_AppName, "Widget");
    }
    void TearDown() override {
        // Only open windows are destroyed, because DestroySplash without a window returns E_FAIL.
        if (splash_->Window()) splash_->DestroySplash();
        if (splash2_->Window()) splash2_->DestroySplash();
        // The windows' references are let go by deferred deletes, so these must run before the
        // Release checks or the counts would stay above zero.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(splash_->Release(), 0u);
        EXPECT_EQ(splash2_->Release(), 0u);
        ServerWidgetTest::TearDown();
    }
    static void Click(QWidget* w) {
        // Only a press is sent, with no release, so a close that the tests expect must come from
        // the press alone.
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w, &press);
    }
    // No real time passes, so the length of the period does not matter to these tests.
    static void Tick(CSplashWnd* w) { w->OnTimer(); }
    static void RunDeferredDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
    // The status band below the picture is two lines of the application font tall; a picture of
    // 80x50 gives a window of 80 by 50 plus this height.
    static int BandHeight() { return 2 * QFontMetrics(QApplication::font()).height(); }

    CVxSplash* splash_ = nullptr;
    CVxSplash2* splash2_ = nullptr;
};

TEST_F(SplashTest, DurationOutsideOneToThirtyBecomesOne) {
    // Both 0 and 45 lie outside 1..30, so each is stored as 1, and the period is seconds times
    // 1000: 1 gives 1000 ms, 30 gives 30000.
    for (ULONG d : {0u, 45u}) {
        splash_->put_SplashDuration(d);
        ASSERT_EQ(splash_->Show(), S_OK);
        // Starts at 99 so that a getter that writes nothing fails the check.
        ULONG back = 99;
        splash_->get_SplashDuration(&back);
        EXPECT_EQ(back, 1u) << d;
        EXPECT_EQ(splash_->Window()->PeriodMs(), 1000) << d;
        splash_->DestroySplash();
    }
    splash_->put_SplashDuration(30);
    ASSERT_EQ(splash_->Show(), S_OK);
    EXPECT_EQ(splash_->Window()->PeriodMs(), 30000);
}

// Clicks before the first tick are ignored; after it a click closes; without clicks the second tick does.
TEST_F(SplashTest, CloseMarkFollowsTicksAndClicks) {
    splash_->put_SplashDuration(5);
    ASSERT_EQ(splash_->Show(), S_OK);
    CSplashWnd* w = splash_->Window();
    EXPECT_EQ(w->windowTitle(), "VxI Splash Screen");
    // One reference is the test's, the other the open window's.
    EXPECT_EQ(splash_->RefCount(), 2u);  // the window keeps its object
    // This click comes before any tick, so the window stays open.
    Click(w);
    EXPECT_FALSE(w->Closed());
    Tick(w);
    EXPECT_TRUE(w->CloseMark());
    Click(w);
    EXPECT_TRUE(w->Closed());
    EXPECT_EQ(splash_->Window(), nullptr);
    // The object is let go from the event loop, not inside the window's handler.
    EXPECT_EQ(splash_->RefCount(), 2u);
    RunDeferredDeletes();
    EXPECT_EQ(splash_->RefCount(), 1u);
    EXPECT_EQ(splash_->DestroySplash(), E_FAIL);

    ASSERT_EQ(splash_->Show(), S_OK);
    w = splash_->Window();
    // With no clicks, the first tick only sets the close mark; the second one closes.
    Tick(w);
    EXPECT_FALSE(w->Closed());
    Tick(w);
    EXPECT_TRUE(w->Closed());
    RunDeferredDeletes();
    EXPECT_EQ(splash_->RefCount(), 1u);
    EXPECT_EQ(splash_->DestroySplash(), E_FAIL);
}

TEST_F(SplashTest, DestroySplashClosesAtOnceAndOnce) {
    ASSERT_EQ(splash_->Show(), S_OK);
    EXPECT_EQ(splash_->DestroySplash(), S_OK);  // in the first period
    EXPECT_EQ(splash_->Window(), nullptr);
    EXPECT_EQ(splash_->RefCount(), 1u);
    EXPECT_EQ(splash_->DestroySplash(), E_FAIL);
    BSTR t = Text("ignored");
    // With no window, setting the text and PutOnTop still return S_OK.
    EXPECT_EQ(splash_->SetSplashText(t), S_OK);
    EXPECT_EQ(splash2_->PutOnTop(), S_OK);
    SysFreeString(t);

    // After a tick, a destroy still closes once.
    ASSERT_EQ(splash_->Show(), S_OK);
    Tick(splash_->Window());
    EXPECT_EQ(splash_->DestroySplash(), S_OK);
    RunDeferredDeletes();
    EXPECT_EQ(splash_->RefCount(), 1u);
    // S_FALSE because splash_ and splash2_ are still alive.
    EXPECT_EQ(CanUnloadNow(), S_FALSE);
}

TEST_F(SplashTest, SecondShowClosesTheEarlierSplash) {
    ASSERT_EQ(splash_->Show(), S_OK);
    QPointer<CSplashWnd> first = splash_->Window();
    // The second Show deletes the first window at once, and the count stays at 2, so the old
    // window's reference was given back.
    ASSERT_EQ(splash_->Show(), S_OK);
    EXPECT_TRUE(first.isNull());
    EXPECT_NE(splash_->Window(), nullptr);
    EXPECT_EQ(splash_->RefCount(), 2u);
}

TEST_F(SplashTest, PictureSources) {
    const int band = BandHeight();
    const std::string file = std::string(OLVANE_TEST_DIR) + "/data/bitmap88.bmp";
    // Each row holds a resource id, a bitmap path, a resource-file path and the expected picture
    // size.
    const struct {
        LONG resId;
        std::string path, resPath;
        QSize size;
    } rows[] = {
        {77, file, "", {60, 40}},                               // the resource before the file
        {0, file, "", {80, 50}},                                // the file
        {77, "", HALVORA_RESPATH, {80, 50}},                    // the rcc file named by ResPath
        {0, "/nonexistent/x.bmp", "", {495, 285}},              // a missing file: the built-in picture
        {78, "", "", {495, 285}},                               // a missing resource: the same
        {77, "", "/nonexistent/res.rcc", {495, 285}},           // a missing resource file: the same
        {0, OLVANE_TEST_DIR "/data/winres.qrc", "", {16, 16}},  // no bitmap: the empty picture
    };
    for (const auto& r : rows) {
        splash_->put_BMPResID(r.resId);
        // An empty string clears the previous row's path, so each row sees only its own sources.
        PutText(splash_, &CVxSplash::put_BMPPath, r.path);
        PutText(splash_, &CVxSplash::put_ResPath, r.resPath);
        ASSERT_EQ(splash_->Show(), S_OK);
        CSplashWnd* w = splash_->Window();
        EXPECT_EQ(w->PictureSize(), r.size) << r.resId << " " << r.path << " " << r.resPath;
        EXPECT_EQ(w->size(), QSize(r.size.width(), r.size.height() + band)) << r.path;
        // The picture is checked only after grab has painted the window.
        w->grab();
        ASSERT_NE(w->Picture(), nullptr);
        EXPECT_EQ(QSize(w->Picture()->GetWidth(), w->Picture()->GetHeight()), r.size);
        splash_->DestroySplash();
    }
}

TEST_F(SplashTest, DisplayDepthPicksTheBuiltInPicture) {
    for (int depth : {4, 8, 32}) {
        // Depths below 8 pick the 4-bit, 16-colour built-in picture; 8 and above pick the 8-bit,
        // 256-colour one.
        depth_ = depth;
        ASSERT_EQ(splash_->Show(), S_OK);
        splash_->Window()->grab();
        EXPECT_EQ(splash_->Window()->Picture()->BitCount(), depth < 8 ? 4 : 8) << depth;
        EXPECT_EQ(splash_->Window()->Picture()->Colours().size(), depth < 8 ? 16 : 256);
        splash_->DestroySplash();
    }
}

TEST_F(SplashTest, Splash2CentresOnItsParentWindow) {
    QWidget parent;
    parent.setGeometry(100, 100, 800, 600);
    parent.show();
    const ULONG id = static_cast<ULONG>(parent.winId());
    for (bool byHandle : {true, false}) {
        if (byHandle)
            splash2_->put_ParentHWND(id);
        else
            splash2_->put_ParentWnd(id);
        ULONG other = 1;
        // Setting one parent property leaves the other reading 0; other starts at 1, so an
        // untouched value fails.
        byHandle ? splash2_->get_ParentWnd(&other) : splash2_->get_ParentHWND(&other);
        EXPECT_EQ(other, 0u);
        ASSERT_EQ(splash2_->Show(), S_OK);
        CSplashWnd* w = splash2_->Window();
        // Centred on the parent: 100 + (800 - 495) / 2 = 100 + 152 = 252.
        EXPECT_EQ(w->x(), 252);
        EXPECT_EQ(w->y(), 100 + (600 - w->height()) / 2);
        EXPECT_EQ(w->parentWidget(), &parent);
        splash2_->DestroySplash();
    }
    // An id of no live window means no parent: centred on the screen.
    splash2_->put_ParentHWND(0x7FFFFFF0u);
    ASSERT_EQ(splash2_->Show(), S_OK);
    EXPECT_EQ(splash2_->Window()->parentWidget(), nullptr);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // With no parent, the 495-pixel-wide window is centred across the primary screen's width.
    EXPECT_EQ(splash2_->Window()->x(), screen.x() + (screen.width() - 495) / 2);
    EXPECT_EQ(splash2_->PutOnTop(), S_OK);
}

TEST_F(SplashTest, StatusTextKeepsAtMost255Bytes) {
    ASSERT_EQ(splash_->Show(), S_OK);
    // 300 one-byte characters are cut to the 255-byte limit.
    BSTR t = Text(std::string(300, 'a'));
    EXPECT_EQ(splash_->SetSplashText(t), S_OK);
    SysFreeString(t);
    EXPECT_EQ(splash_->Window()->StatusText().toStdString(), std::string(255, 'a'));
    // Cut on a character boundary: 127 two-byte characters fit.
    std::string wide;
    // 200 two-byte characters are 400 bytes; 255 bytes would split the 128th, so 127 whole
    // characters, 254 bytes, are kept.
    for (int i = 0; i < 200; ++i) wide += "\xc3\xa9";
    t = Text(wide);
    splash_->SetSplashText(t);
    SysFreeString(t);
    EXPECT_EQ(splash_->Window()->StatusText().toUtf8().size(), 254);
    // A limit of 3 would keep only the first byte of the two-byte character, so the whole
    // character is dropped.
    EXPECT_EQ(CutUtf8("ab\xc3\xa9", 3), "ab");
}

// The band shows the status on one line, cut with an ellipsis where it is wider than the band.
TEST_F(SplashTest, StatusShownWithinTheBand) {
    ASSERT_EQ(splash_->Show(), S_OK);
    CSplashWnd* w = splash_->Window();
    // The room is the window's 495 pixels less 6.
    const int room = 495 - 6;
    const struct {
        std::string text, shown;  // shown empty: cut
    } rows[] = {
        {"Loading", "Loading"}, {"Loading\nsettings", "Loading settings"}, {std::string(255, 'W'), ""}};
    for (const auto& r : rows) {
        BSTR t = Text(r.text);
        splash_->SetSplashText(t);
        SysFreeString(t);
        const QString shown = w->ShownStatus();
        SCOPED_TRACE(shown.toStdString());
        EXPECT_LE(w->fontMetrics().horizontalAdvance(shown), room);
        if (!r.shown.empty()) {
            EXPECT_EQ(shown.toStdString(), r.shown);
        } else {
            // Either the single ellipsis character or three dots is accepted as the cut mark.
            EXPECT_TRUE(shown.endsWith(kEllipsis) || shown.endsWith(QLatin1String("...")));
            EXPECT_TRUE(shown.startsWith(QStringLiteral("WWW")));
        }
    }
    // Paints once with the last, elided status to run the drawing path.
    w->grab();
}

TEST_F(SplashTest, StatusBandColours) {
    ASSERT_EQ(splash_->Show(), S_OK);
    BSTR t = Text("Loading");
    splash_->SetSplashText(t);
    SysFreeString(t);
    // The window is the 495x285 built-in picture plus the status band.
    const QImage img = splash_->Window()->grab().toImage();
    ASSERT_EQ(img.size(), QSize(495, 285 + BandHeight()));
    // The first point is just below the picture's last row at y 284, the second near the band's
    // lower left; both are grey 173, while the bottom row and right edge are white.
    EXPECT_EQ(img.pixelColor(1, 286), QColor(173, 173, 173));
    EXPECT_EQ(img.pixelColor(2, img.height() - 3), QColor(173, 173, 173));
    for (const QPoint p : {QPoint(494, img.height() - 1), QPoint(10, img.height() - 1), QPoint(494, 290)})
        EXPECT_EQ(img.pixelColor(p), QColor(Qt::white)) << p.x() << "," << p.y();
}

TEST_F(SplashTest, ReleasingTheLastReferenceWithAWindowOpenKeepsTheObject) {
    CVxSplash* s = new CVxSplash();
    PutText(s, &CVxSplash::put_AppName, "Widget");
    ASSERT_EQ(s->Show(), S_OK);
    QPointer<CSplashWnd> w = s->Window();
    // Returns 1 because the open window still holds a reference.
    EXPECT_EQ(s->Release(), 1u);  // the window still holds it
    Tick(w);
    Tick(w);
    // The second tick has closed the window, yet s lives until the posted release runs.
    EXPECT_EQ(ObjectCount(), 3);  // splash_, splash2_ and s until the event loop lets go
    RunDeferredDeletes();
    EXPECT_TRUE(w.isNull());
    // Once the deferred deletes run, s is freed together with its window.
    EXPECT_EQ(ObjectCount(), 2);
}

}  // namespace
}  // namespace aboutserver
