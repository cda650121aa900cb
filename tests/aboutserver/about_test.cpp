#include "aboutserver/about.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <filesystem>
#include <fstream>
#include <vector>

#include "aboutserver/splash.h"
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
        store_.SetValue(platform::MachineKey(root + "\\Support"), name, value);
    }
    CVxAbout* about_ = nullptr;
};

TEST_F(AboutTest, AppNameAloneGivesTitleRootAndDefaults) {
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
                  EXPECT_EQ(contact->geometry(), QRect(57 * 3 / 2, 167 * 13 / 8, 190 * 3 / 2, 9 * 13 / 8));
              });
}

TEST_F(AboutTest, SupportValuesFillPhonesAndLinkAndAreReadAgainEachShow) {
    const std::string root = "Software\\Tarrenby Software\\Widget";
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
    PutText(about_, &CVxAbout::put_SuptBizPhone, "555-7777");
    WithModal([&] { about_->Show(); },
              [&](QDialog& d) {
                  EXPECT_EQ(d.windowTitle(), "About Gadget");
                  EXPECT_EQ(Label(d, 7203), QString::fromStdString(PhoneLine("555-7777")));
                  EXPECT_EQ(Label(d, 7207), QString::fromStdString(PhoneLine("555-0199")));
              });
}

// Every text of the box is shown whole at the default font, whatever the values: a line of text
// is at least as wide and as tall as its size hint, a wrapped text as tall as its lines at its
// width; each lies inside the box, the support lines inside their frame, and no two texts overlap
// (a phone line reaching over its caption hides the caption's end).
TEST_F(AboutTest, EveryTextShownWhole) {
    const std::string root = "Software\\Tarrenby Software\\Widget";
    const struct {
        const char* name;
        std::string bizPhone, phone, url, notice;
    } cases[] = {
        {"defaults", "", "", "", ""},
        {"long values", "+1 (555) 010-2030 extension 4455", std::string(40, '7'),
         "https://support.tarrenby-automation.example/products/widget/contact",
         "Copyright (C) 1996-2026 Tarrenby Automation and its licensors. All rights reserved. Portions "
         "of this program are used under licence."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetSupport(root, "Url", c.url);
        PutText(about_, &CVxAbout::put_AppName, "Widget");
        PutText(about_, &CVxAbout::put_SuptBizPhone, c.bizPhone);
        PutText(about_, &CVxAbout::put_SuptPhone, c.phone);
        PutText(about_, &CVxAbout::put_AboutBoxCopyrightText, c.notice);
        PutText(about_, &CVxAbout::put_MoreInfoPath, "/nonexistent/notes");
        WithModal([&] { about_->Show(); },
                  [&](QDialog& d) {
                      std::vector<QLabel*> texts;
                      for (QLabel* l : d.findChildren<QLabel*>())
                          if (l->isVisibleTo(&d) && !l->text().isEmpty()) texts.push_back(l);
                      ASSERT_GE(texts.size(), 12u);
                      for (QLabel* l : texts) {
                          SCOPED_TRACE(l->text().toStdString());
                          const QRect r = l->geometry();
                          if (l->wordWrap()) {
                              EXPECT_GE(r.height(), l->heightForWidth(r.width()));
                          } else {
                              EXPECT_GE(r.width(), l->sizeHint().width());
                              EXPECT_GE(r.height(), l->sizeHint().height());
                          }
                          EXPECT_TRUE(d.rect().contains(r));
                          for (QLabel* other : texts)
                              if (other != l)
                                  EXPECT_FALSE(r.intersects(other->geometry()))
                                      << other->text().toStdString();
                      }
                      auto* frame = d.findChild<QGroupBox*>();
                      ASSERT_NE(frame, nullptr);
                      for (int id : {7203, 7207, 7209}) {
                          auto* l = d.findChild<QLabel*>(QStringLiteral("ctl%1").arg(id));
                          ASSERT_NE(l, nullptr);
                          EXPECT_TRUE(frame->geometry().contains(l->geometry())) << id;
                      }
                      for (auto* button : d.findChildren<QPushButton*>())
                          if (button->isVisibleTo(&d)) EXPECT_TRUE(d.rect().contains(button->geometry()));
                  });
    }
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
        SysFreeString(b);
    }
    WithModal([&] { about_->Show(); },
              [&](QDialog& d) {
                  auto* combo = d.findChild<QComboBox*>("ctl5033");
                  ASSERT_NE(combo, nullptr);
                  ASSERT_EQ(combo->count(), 2);
                  EXPECT_EQ(combo->itemText(0), "1.0");
                  EXPECT_EQ(combo->itemText(1), "2.0");
                  EXPECT_EQ(combo->currentIndex(), 0);
              });
}

TEST_F(AboutTest, MoreInfoHiddenShownMissingAndLimited) {
    const std::string dir = olvtest::MakeTempFolder("olvane-moreinfo-");
    const std::string file = dir + "/notes.txt", fifo = dir + "/fifo", big = dir + "/big.txt";
    std::ofstream(file) << "Line one\nLine two\n";
    ::mkfifo(fifo.c_str(), 0600);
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
                  link->Click();
                  EXPECT_TRUE(link->Visited());
                  EXPECT_EQ(link->palette().color(QPalette::WindowText), QColor(128, 0, 128));
                  openResult_ = false;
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

TEST_F(ServerWidgetTest, EmptyAppNameFailsEveryShow) {
    CVxAbout* about = new CVxAbout();
    CVxSplash* splash = new CVxSplash();
    CVxSplash2* splash2 = new CVxSplash2();
    EXPECT_EQ(about->Show(), E_INVALIDARG);
    EXPECT_EQ(splash->Show(), E_INVALIDARG);
    EXPECT_EQ(splash2->Show(), E_INVALIDARG);
    EXPECT_EQ(splash->Window(), nullptr);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    about->Release();
    splash->Release();
    splash2->Release();
}

}  // namespace
}  // namespace aboutserver
