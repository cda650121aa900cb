/*
 * Drives the about box server through its properties and checks what Show puts on screen. Each
 * fixture test gets a fresh CVxAbout, sets texts with PutText, stores support values in store_
 * under "<root>\Support", and calls Show inside WithModal, whose second function inspects the
 * shown dialog. Controls are found by the object name "ctl<id>". PhoneLine and
 * CVxIHyperLink::AddressToOpen are also checked on their own, and a final test confirms that every
 * Show fails without an application name. Link clicks are recorded in opened_ and beeps in beeps_,
 * while openResult_ decides whether an open succeeds.
 */
#include "aboutserver/about.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "aboutserver/splash.h"
#include "aboutserver/textfit.h"
#include "aboutserver_test_env.h"
#include "support/temp_folder.h"

namespace aboutserver {
namespace {

using namespace platform::com;

class AboutTest : public ServerWidgetTest {
protected:
    void SetUp() override {
        ServerWidgetTest::SetUp();
        about_ = new CVxAbout();
    }
    void TearDown() override {
        about_->Release();
        ServerWidgetTest::TearDown();
    }
    static QString Label(QDialog& d, int id) {
        auto* l = d.findChild<QLabel*>(QStringLiteral("ctl%1").arg(id));
        return l ? l->text() : QStringLiteral("<none>");
    }
    void SetSupport(const std::string& root, const std::string& name, const std::string& value) {
        // Values go under the Support key of the given root, which is where Show reads the phone
        // lines and the link.
        store_.SetValue(platform::MachineKey(root + "\\Support"), name, value);
    }
    CVxAbout* about_ = nullptr;
};

TEST_F(AboutTest, AppNameAloneGivesTitleRootAndDefaults) {
    // With only the name set, the title, registry root, phone and texts are all derived when Show
    // runs.
    PutText(about_, &CVxAbout::put_AppName, "Widget");
    WithModal([&] { EXPECT_EQ(about_->Show(), S_OK); },
              [&](QDialog& d) {
                  EXPECT_EQ(d.objectName(), "dlg7221");
                  EXPECT_EQ(d.windowTitle(), "About Widget");
                  EXPECT_EQ(Label(d, 7218), "Widget");
                  EXPECT_FALSE(Label(d, 7216).isEmpty());
                  EXPECT_TRUE(Label(d, 7203).endsWith(QString::fromStdString(PhoneLine("1-800-555-0147"))));
                  EXPECT_FALSE(Label(d, 7209).isEmpty());
              });
    BSTR root = nullptr;
    ASSERT_EQ(about_->get_RegistryRoot(&root), S_OK);
    // The root is derived as Software\Tarrenby Software\<name> and is kept in the property.
    EXPECT_EQ(Take(root), "Software\\Tarrenby Software\\Widget");
    // Derived values stay out of the properties.
    BSTR title = nullptr, phone = nullptr;
    about_->get_AboutBoxTitle(&title);
    about_->get_SuptPhone(&phone);
    EXPECT_EQ(Take(title), "");
    EXPECT_EQ(Take(phone), "");
}

// The contact label stands above the frame of the phone lines, in dialog units of the 8-point
// font (3/2 pixel across, 13/8 down).
TEST_F(AboutTest, ContactLabelStandsAt57By167) {
    PutText(about_, &CVxAbout::put_AppName, "Widget");
    WithModal([&] { about_->Show(); },
              [&](QDialog& d) {
                  QLabel* contact = nullptr;
                  for (QLabel* l : d.findChildren<QLabel*>())
                      if (l->text().endsWith(QStringLiteral("contact information :"))) contact = l;
                  ASSERT_NE(contact, nullptr);
                  // The numbers convert dialog units with integer division: x 57·3/2 = 85, y
                  // 167·13/8 = 271, width 190·3/2 = 285 and height 9·13/8 = 14.
                  EXPECT_EQ(contact->geometry(), QRect(57 * 3 / 2, 167 * 13 / 8, 190 * 3 / 2, 9 * 13 / 8));
              });
}

TEST_F(AboutTest, SupportValuesFillPhonesAndLinkAndAreReadAgainEachShow) {
    const std::string root = "Software\\Tarrenby Software\\Widget";
    // The trailing spaces here, and the space and tab after the link, must be trimmed before
    // display.
    SetSupport(root, "VoiceLine1", "555-0101  ");
    SetSupport(root, "VoiceLine2", "555-0102");
    SetSupport(root, "Url", "example.com/help \t");
    PutText(about_, &CVxAbout::put_AppName, "Widget");
    WithModal([&] { about_->Show(); },
              [&](QDialog& d) {
                  EXPECT_EQ(Label(d, 7203), QString::fromStdString(PhoneLine("555-0101")));
                  EXPECT_EQ(Label(d, 7207), QString::fromStdString(PhoneLine("555-0102")));
                  EXPECT_EQ(Label(d, 7209), "example.com/help");
              });
    // A second Show reads the setup again and derives the title from the new name.
    SetSupport(root, "VoiceLine2", "555-0199");
    PutText(about_, &CVxAbout::put_AppName, "Gadget");
    // A SuptBizPhone property wins over the stored VoiceLine1, which still reads 555-0101.
    PutText(about_, &CVxAbout::put_SuptBizPhone, "555-7777");
    WithModal([&] { about_->Show(); },
              [&](QDialog& d) {
                  EXPECT_EQ(d.windowTitle(), "About Gadget");
                  EXPECT_EQ(Label(d, 7203), QString::fromStdString(PhoneLine("555-7777")));
                  // The VoiceLine2 value changed in the store between the two Shows appears here,
                  // which proves the store is read again.
                  EXPECT_EQ(Label(d, 7207), QString::fromStdString(PhoneLine("555-0199")));
              });
}

// A text as the comparisons below see it: without its white space and a final ellipsis.
QString Squeezed(QString s) {
    // At most one trailing ellipsis is dropped, either the single character or three dots, and
    // then all white space is removed. A text that wrapping has split into lines therefore still
    // compares equal to its source. For example, "Tar\nrenby…" becomes "Tarrenby".
    if (s.endsWith(kEllipsis))
        s.chop(1);
    else if (s.endsWith(QLatin1String("...")))
        s.chop(3);
    s.remove(QRegularExpression(QStringLiteral("\\s")));
    return s;
}
std::string Corners(const QRect& r) {
    // QRect's right() and bottom() are inclusive, one less than left + width and top + height.
    return std::to_string(r.left()) + "," + std::to_string(r.top()) + " to " + std::to_string(r.right()) +
           "," + std::to_string(r.bottom());
}
bool EndsCut(const QString& s) { return s.endsWith(kEllipsis) || s.endsWith(QLatin1String("...")); }

// About `n` characters of words.
std::string Words(std::size_t n) {
    // The text is built from whole 9-character words, so it can overshoot n. Words(100000) yields
    // 11112 words, which is 100008 characters.
    std::string s;
    while (s.size() < n) s += "Tarrenby ";
    return s;
}

// Every text of the box is shown whole at the default font as long as the box has room for it in
// the free area of its screen: a line of text is at least as wide and as tall as its size hint, a
// wrapped text as tall as its lines at its width; each lies inside the box, the support lines
// inside their frame, and no two texts overlap (a phone line reaching over its caption hides the
// caption's end). The box, its banner and its OK button stay within that area. Whole stops there: a
// support line, the link, a version and the title longer than that end cut with an ellipsis; the
// name and the notice wrap, within a word too long for a line as well, and show the lines that fit,
// the last one cut.
TEST_F(AboutTest, EveryTextShownWholeWhileTheScreenHasRoom) {
    const std::string huge = Words(100000);
    std::string manyLines;
    // Ten thousand short lines give a notice far taller than any screen.
    for (int i = 1; i <= 10000; ++i) manyLines += "Line " + std::to_string(i) + "\n";
    // One layout case. An empty cut list means every text must appear whole.
    struct Row {
        const char* label = "";
        std::string appName = "Widget", title, bizPhone, phone, url, notice, version;
        std::string unshown;   // SuptFax, SuptHelpPath, ResPath, and the file names of More Info
        QRect area;            // the screen's free area; none: the offscreen screen's own
        std::vector<int> cut;  // the texts cut (the ids of their controls, 0 the title); the others whole
        bool fits = true;      // the box fits in the area
    };
    std::vector<Row> rows;
    // Each case starts from the defaults in Row, and fill changes only what the case needs.
    const auto add = [&rows](const char* label, const std::function<void(Row&)>& fill) {
        Row& r = rows.emplace_back();
        r.label = label;
        fill(r);
    };
    add("defaults", [](Row&) {});
    add("long values", [](Row& r) {
        r.bizPhone = "+1 (555) 010-2030 extension 4455";
        r.phone = std::string(40, '7');
        r.url = "https://support.tarrenby-automation.example/products/widget/contact";
        r.notice =
            "Copyright (C) 1996-2026 Tarrenby Automation and its licensors. All rights reserved. Portions of "
            "this program are used under licence.";
        r.version = "Widget 2.1 (build 340)";
    });
    add("100,000-character support phone", [](Row& r) {
        // Only the support phone label, 7207, may end cut, while every other text stays whole.
        r.phone = std::string(100000, '5');
        r.cut = {7207};
    });
    add("a long number on a wide screen", [](Row& r) {
        // A 150-digit number fits whole in a 1920×1080 area.
        r.phone = std::string(150, '7');
        r.area = {0, 0, 1920, 1080};
    });
    add("the same on a small one", [](Row& r) {
        r.phone = std::string(150, '7');
        // This area starts at x 1920 and y 24, so the box must also be placed inside it rather
        // than at the origin.
        r.area = {1920, 24, 800, 576};
        r.cut = {7207};
    });
    add("unbroken words: the name wraps within, the notice is cut", [](Row& r) {
        // A 300-letter name must wrap inside the word and still show whole. The 100000-letter
        // notice must end cut.
        r.appName = std::string(300, 'n');
        r.notice = std::string(100000, 'W');
        r.area = {0, 0, 1920, 1080};
        r.cut = {7216};
    });
    add("many lines", [&](Row& r) {
        // The support labels may not contain a line break (see below). Squeezing ignores white
        // space, so this phone still counts as whole.
        r.phone = "555\n0147";
        r.notice = manyLines;
        r.cut = {7216};
    });
    add("every field 100,000 characters", [&](Row& r) {
        r.appName = r.title = r.bizPhone = r.phone = r.url = r.notice = r.version = r.unshown = huge;
        // Id 0 stands for the window title. All seven compared texts must end cut.
        r.cut = {0, 7218, 7216, 7203, 7207, 7209, 5033};
    });
    add("a screen smaller than the box", [](Row& r) {
        r.area = {0, 0, 640, 400};
        // The frame check is skipped for this case, but the OK button and the banner must still
        // stay within the area.
        r.fits = false;
    });
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        // The screen area is reset on every pass so that an earlier case's area does not carry
        // over. The lambda refers to r, which lives through the pass.
        Seams().screenArea = nullptr;
        if (!r.area.isNull()) Seams().screenArea = [&r] { return r.area; };
        // The root follows the name, so each case's Url sits under its own key; in the last case
        // both are 100000 characters long.
        const std::string root = "Software\\Tarrenby Software\\" + r.appName;
        SetSupport(root, "Url", r.url);
        CVxAbout* about = new CVxAbout();
        PutText(about, &CVxAbout::put_AppName, r.appName);
        PutText(about, &CVxAbout::put_RegistryRoot, root);
        PutText(about, &CVxAbout::put_AboutBoxTitle, r.title);
        PutText(about, &CVxAbout::put_SuptBizPhone, r.bizPhone);
        PutText(about, &CVxAbout::put_SuptPhone, r.phone);
        PutText(about, &CVxAbout::put_AboutBoxCopyrightText, r.notice);
        PutText(about, &CVxAbout::put_SuptFax, r.unshown);
        PutText(about, &CVxAbout::put_SuptHelpPath, r.unshown);
        PutText(about, &CVxAbout::put_ResPath, r.unshown);
        // The path points to no existing file; in the last case it is 100000 characters long.
        PutText(about, &CVxAbout::put_MoreInfoPath, "/nonexistent/notes" + r.unshown);
        if (!r.version.empty()) PutText(about, &CVxAbout::AddVersion, r.version);
        // PrepareAbout gives the full texts, before any cutting, which serve as the reference for
        // the checks below.
        const AboutValues v = about->PrepareAbout();
        const auto full = [](const std::string& s) { return QString::fromStdString(s); };
        WithModal([&] { about->Show(); },
                  [&](QDialog& d) {
                      // The free area is the case's own, or else the available geometry of the
                      // screen that shows the dialog.
                      const QRect area = r.area.isNull() ? d.screen()->availableGeometry() : r.area;
                      std::vector<QLabel*> texts;
                      for (QLabel* l : d.findChildren<QLabel*>())
                          if (l->isVisibleTo(&d) && !l->text().isEmpty()) texts.push_back(l);
                      ASSERT_GE(texts.size(), 12u);
                      for (QLabel* l : texts) {
                          SCOPED_TRACE(l->text().left(80).toStdString());
                          const QRect g = l->geometry();
                          // A wrapped label needs the height its lines take at its actual width. A
                          // one-line label needs its whole size hint in both directions.
                          if (l->wordWrap()) {
                              EXPECT_GE(g.height(), l->heightForWidth(g.width()));
                          } else {
                              EXPECT_GE(g.width(), l->sizeHint().width());
                              EXPECT_GE(g.height(), l->sizeHint().height());
                          }
                          EXPECT_TRUE(d.rect().contains(g));
                          // Every pair of texts is compared, so an overlap is reported once from
                          // each side.
                          for (QLabel* other : texts) {
                              if (other != l) {
                                  EXPECT_FALSE(g.intersects(other->geometry()))
                                      << other->text().left(80).toStdString();
                              }
                          }
                      }
                      auto* frame = d.findChild<QGroupBox*>();
                      ASSERT_NE(frame, nullptr);
                      for (int id : {7203, 7207, 7209}) {
                          auto* l = d.findChild<QLabel*>(QStringLiteral("ctl%1").arg(id));
                          ASSERT_NE(l, nullptr);
                          EXPECT_TRUE(frame->geometry().contains(l->geometry())) << id;
                          // The phone lines and the link must each stay on one line inside the
                          // frame.
                          EXPECT_FALSE(l->text().contains(u'\n')) << id;
                      }
                      auto* versions = d.findChild<QComboBox*>("ctl5033");
                      EXPECT_TRUE(d.rect().contains(versions->geometry()));
                      for (auto* button : d.findChildren<QPushButton*>()) {
                          if (button->isVisibleTo(&d)) {
                              EXPECT_TRUE(d.rect().contains(button->geometry()));
                          }
                      }

                      if (r.fits) {
                          // The frame geometry includes the window border, so the whole window
                          // must lie in the area.
                          EXPECT_TRUE(area.contains(d.frameGeometry())) << Corners(d.frameGeometry());
                      }
                      auto* ok = d.findChild<QPushButton*>("ctl1");
                      // The OK button's corner is mapped to global coordinates so that it can be
                      // compared with the screen area.
                      const QRect okOnScreen(ok->mapToGlobal(QPoint(0, 0)), ok->size());
                      EXPECT_TRUE(area.contains(okOnScreen))
                          << Corners(okOnScreen) << " in " << Corners(area);
                      const QPixmap banner = d.findChild<QLabel*>("ctl7227")->pixmap();
                      // The banner spans the full width but must leave room below it.
                      EXPECT_EQ(banner.width(), d.width());
                      EXPECT_LT(banner.height(), d.height());

                      const struct {
                          int id;
                          QString shown, full;
                      } shown[] = {
                          {0, d.windowTitle(), full(v.title)},
                          {7218, Label(d, 7218), full(v.appName)},
                          {7216, Label(d, 7216), full(v.notice)},
                          {7203, Label(d, 7203), full(v.bizPhoneLine)},
                          {7207, Label(d, 7207), full(v.phoneLine)},
                          {7209, Label(d, 7209), full(v.url)},
                          {5033, versions->itemText(0), full(v.versions).section(u',', 0, 0)},
                      };
                      for (const auto& t : shown) {
                          const bool cut = std::find(r.cut.begin(), r.cut.end(), t.id) != r.cut.end();
                          SCOPED_TRACE(testing::Message() << t.id << ": " << t.shown.left(80).toStdString());
                          // A text ends cut exactly when its id is listed. A cut text must be a
                          // non-empty prefix of the full text once squeezed, and a whole one must
                          // equal it.
                          EXPECT_EQ(EndsCut(t.shown), cut);
                          if (cut) {
                              EXPECT_FALSE(Squeezed(t.shown).isEmpty());
                              EXPECT_TRUE(Squeezed(t.full).startsWith(Squeezed(t.shown)));
                          } else {
                              EXPECT_EQ(Squeezed(t.shown), Squeezed(t.full));
                          }
                      }
                  });
        // Each pass creates its own box and releases it here.
        about->Release();
    }
}

// The link's text may be cut; a click still opens the whole address.
TEST_F(AboutTest, ACutLinkOpensItsWholeAddress) {
    // The address is over 5000 characters, so the label has to cut it.
    const std::string url = "https://example.com/" + std::string(5000, 'a');
    SetSupport("Software\\Tarrenby Software\\Widget", "Url", url);
    PutText(about_, &CVxAbout::put_AppName, "Widget");
    WithModal([&] { about_->Show(); },
              [&](QDialog& d) {
                  auto* link = d.findChild<CVxIHyperLink*>("ctl7209");
                  ASSERT_NE(link, nullptr);
                  EXPECT_TRUE(EndsCut(link->text()));
                  link->Click();
              });
    EXPECT_EQ(opened_, std::vector<std::string>{url});
}

// A client's text is shown as written, not read as markup.
TEST_F(AboutTest, TextsArePlain) {
    // If this were read as markup it would show bold text and load an image.
    const std::string notice = "<b>Bold</b> <img src=\"/nonexistent.png\">";
    PutText(about_, &CVxAbout::put_AppName, "<i>Widget</i>");
    PutText(about_, &CVxAbout::put_AboutBoxCopyrightText, notice);
    WithModal(
        [&] { about_->Show(); },
        [&](QDialog& d) {
            for (int id : {7218, 7216, 7203, 7207, 7209})
                EXPECT_EQ(d.findChild<QLabel*>(QStringLiteral("ctl%1").arg(id))->textFormat(), Qt::PlainText)
                    << id;
            EXPECT_EQ(Label(d, 7218), "<i>Widget</i>");
            // Line breaks that wrapping inserts are turned back into spaces before the notice is
            // compared.
            EXPECT_EQ(Label(d, 7216).replace(u'\n', u' '), QString::fromStdString(notice));
        });
}

TEST(PhoneLine, PointsShrinkWithTheNumber) {
    const struct {
        std::size_t length, points;
    } rows[] = {{0, 63}, {1, 61}, {12, 39}, {31, 1}, {32, 0}, {40, 0}};
    for (const auto& r : rows) {
        const std::string number(r.length, '5');
        EXPECT_EQ(PhoneLine(number), std::string(r.points, '.') + number) << r.length;
    }
}

TEST_F(AboutTest, PhonePropertyOfTwelveAndFortyCharacters) {
    PutText(about_, &CVxAbout::put_AppName, "Widget");
    for (const std::string& phone : {std::string("+1 555 01234"), std::string(40, '7')}) {
        PutText(about_, &CVxAbout::put_SuptPhone, phone);
        WithModal([&] { about_->Show(); },
                  [&](QDialog& d) {
                      // This matches the PhoneLine table: 12 characters give 39 dots and 40
                      // characters give none.
                      const std::size_t points = phone.size() == 12 ? 39 : 0;
                      EXPECT_EQ(Label(d, 7207).toStdString(), std::string(points, '.') + phone);
                  });
    }
}

TEST_F(AboutTest, VersionsFillTheComboFirstSelected) {
    PutText(about_, &CVxAbout::put_AppName, "Widget");
    for (const char* v : {"1.0", "2.0"}) {
        BSTR b = Text(v);
        EXPECT_EQ(about_->AddVersion(b), S_OK);
        // Text makes a BSTR owned by this test, so it frees the string after AddVersion.
        SysFreeString(b);
    }
    WithModal([&] { about_->Show(); },
              [&](QDialog& d) {
                  auto* combo = d.findChild<QComboBox*>("ctl5033");
                  ASSERT_NE(combo, nullptr);
                  ASSERT_EQ(combo->count(), 2);
                  EXPECT_EQ(combo->itemText(0), "1.0");
                  EXPECT_EQ(combo->itemText(1), "2.0");
                  // Versions keep the order in which they were added, and the first one starts
                  // selected.
                  EXPECT_EQ(combo->currentIndex(), 0);
              });
}

TEST_F(AboutTest, MoreInfoHiddenShownMissingAndLimited) {
    const std::string dir = olvtest::MakeTempFolder("olvane-moreinfo-");
    const std::string file = dir + "/notes.txt", fifo = dir + "/fifo", big = dir + "/big.txt";
    std::ofstream(file) << "Line one\nLine two\n";
    ::mkfifo(fifo.c_str(), 0600);
    // This file is one byte over the limit that the More Info button will read.
    std::ofstream(big) << std::string(kMaxMoreInfoBytes + 1, 'x');
    PutText(about_, &CVxAbout::put_AppName, "Widget");

    WithModal([&] { about_->Show(); },
              [&](QDialog& d) { EXPECT_FALSE(d.findChild<QPushButton*>("ctl7229")->isVisibleTo(&d)); });

    PutText(about_, &CVxAbout::put_MoreInfoPath, file);
    WithModal([&] { about_->Show(); },
              [&](QDialog& d) {
                  auto* more = d.findChild<QPushButton*>("ctl7229");
                  ASSERT_TRUE(more->isVisibleTo(&d));
                  ASSERT_TRUE(more->isEnabled());
                  bool shown = false;
                  // The zero-delay timer fires inside the modal loop that the click starts. It
                  // checks the info dialog and closes it, so the click can return. shown proves
                  // the timer ran before that.
                  QTimer::singleShot(0, [&] {
                      auto* info = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                      ASSERT_NE(info, nullptr);
                      EXPECT_EQ(info->objectName(), "dlg207");
                      EXPECT_EQ(info->windowTitle(), "Additional Product Information");
                      auto* edit = info->findChild<QPlainTextEdit*>("ctl203");
                      ASSERT_NE(edit, nullptr);
                      EXPECT_TRUE(edit->isReadOnly());
                      EXPECT_EQ(edit->toPlainText(), "Line one\nLine two\n");
                      shown = true;
                      info->reject();
                  });
                  more->click();
                  EXPECT_TRUE(shown);
              });

    // A missing file, a FIFO and a file over the limit show the button and nothing when pressed.
    for (const std::string& path : {dir + "/missing.txt", fifo, big}) {
        PutText(about_, &CVxAbout::put_MoreInfoPath, path);
        WithModal([&] { about_->Show(); },
                  [&](QDialog& d) {
                      auto* more = d.findChild<QPushButton*>("ctl7229");
                      EXPECT_TRUE(more->isVisibleTo(&d)) << path;
                      more->click();
                      // No second modal opened. For the FIFO the click must also return, although
                      // opening a FIFO for reading with no writer would normally wait.
                      EXPECT_EQ(QApplication::activeModalWidget(), &d) << path;
                  });
    }
    std::filesystem::remove_all(dir);
}

TEST(HyperLink, AddressesToOpen) {
    const struct {
        const char* text;
        const char* url;
    } rows[] = {{"example.com", "http://example.com"},
                {"https://x", "https://x"},
                {"HTTP://Upper.example", "HTTP://Upper.example"},
                {"Https://Mixed", "Https://Mixed"},
                {"ftp://files", "http://ftp://files"},
                {"http:/one-slash", "http://http:/one-slash"},
                {"", "http://"}};
    for (const auto& r : rows) EXPECT_EQ(CVxIHyperLink::AddressToOpen(r.text), r.url) << r.text;
}

TEST_F(AboutTest, LinkClickOpensTheAddressOrBeeps) {
    store_.SetValue(platform::MachineKey("Software\\Tarrenby Software\\Widget\\Support"), "Url",
                    "example.com");
    PutText(about_, &CVxAbout::put_AppName, "Widget");
    WithModal([&] { about_->Show(); },
              [&](QDialog& d) {
                  auto* link = d.findChild<CVxIHyperLink*>("ctl7209");
                  ASSERT_NE(link, nullptr);
                  // The first click opens the address and marks the link visited, which turns its
                  // text purple.
                  link->Click();
                  EXPECT_TRUE(link->Visited());
                  EXPECT_EQ(link->palette().color(QPalette::WindowText), QColor(128, 0, 128));
                  openResult_ = false;
                  // With openResult_ false this second open fails, which makes exactly one beep;
                  // both attempts are still recorded.
                  link->Click();
              });
    EXPECT_EQ(opened_, (std::vector<std::string>{"http://example.com", "http://example.com"}));
    EXPECT_EQ(beeps_, 1);
}

TEST_F(AboutTest, LogoFromTheCallersResourcesElseOwnIcon) {
    PutText(about_, &CVxAbout::put_AppName, "Widget");
    about_->put_ApplicationLogoResource(9);
    WithModal([&] { about_->Show(); },
              [&](QDialog& d) {
                  const QImage img = d.findChild<QPushButton*>("ctl7224")->grab().toImage();
                  // The compiled-in icon 9 is a green diamond on white.
                  EXPECT_EQ(img.pixelColor(img.width() / 2, img.height() / 2), QColor(0, 160, 0));
              });
}

// The base fixture is used, so there is no about_ and no application name is ever set.
TEST_F(ServerWidgetTest, EmptyAppNameFailsEveryShow) {
    CVxAbout* about = new CVxAbout();
    CVxSplash* splash = new CVxSplash();
    CVxSplash2* splash2 = new CVxSplash2();
    EXPECT_EQ(about->Show(), E_INVALIDARG);
    EXPECT_EQ(splash->Show(), E_INVALIDARG);
    EXPECT_EQ(splash2->Show(), E_INVALIDARG);
    EXPECT_EQ(splash->Window(), nullptr);
    // A failed Show leaves no splash window and no modal dialog behind.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    about->Release();
    splash->Release();
    splash2->Release();
}

}  // namespace
}  // namespace aboutserver
