#include "aboutserver/about.h"

#include <QComboBox>
#include <QGroupBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <algorithm>
#include <climits>
#include <initializer_list>

#include "aboutserver/artwork.h"
#include "aboutserver/resources.h"
#include "aboutserver/seams.h"
#include "aboutserver/textfit.h"
#include "platform/com/runtime.h"
#include "platform/fs/atomic_file.h"
#include "platform/strings/ascii.h"

namespace aboutserver {

using namespace platform::com;

namespace {

// Settings of the deployment: the support lines and notice shown when the caller gives none.
constexpr const char* kDefaultPhone = "1-800-555-0147";
constexpr const char* kDefaultUrl = "www.tarrenby-automation.example/support";
constexpr const char* kDefaultNotice = "Copyright (C) Tarrenby Automation. All rights reserved.";
constexpr const char* kWarning1 =
    "Warning: this program is protected by copyright law and international treaties.";
constexpr const char* kWarning2 =
    "Unauthorized reproduction or distribution of it, or of any part of it, is not permitted.";
constexpr const char* kReadmeLine = "See the README file for further notices.";
// Room left around the box for the window manager's frame and title bar.
constexpr int kFrameWidth = 16;
constexpr int kFrameHeight = 48;

std::string TrimRight(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.pop_back();
    return s;
}

// Dialog units of the 8-point dialog font to pixels.
int Dx(int u) { return u * 3 / 2; }
int Dy(int u) { return u * 13 / 8; }
QRect Du(int x, int y, int w, int h) { return QRect(Dx(x), Dy(y), Dx(w), Dy(h)); }

QLabel* Text(QWidget* parent, int id, const QString& text) {
    auto* l = new QLabel(text, parent);
    if (id != -1) l->setObjectName(QStringLiteral("ctl%1").arg(id));
    // A client's text is shown as written, never read as markup.
    l->setTextFormat(Qt::PlainText);
    return l;
}

// The room a control needs: a wrapped text its template width and the height of its lines there,
// anything else its size hint, within its maximum size.
QSize Needed(QWidget* w, int width) {
    if (auto* l = qobject_cast<QLabel*>(w); l && l->wordWrap()) return {width, l->heightForWidth(width)};
    return w->sizeHint().boundedTo(w->maximumSize());
}

// Where a window of `size` starts in the room from `start`: centred, or, too large for the room,
// with its far edge on the room's, so that the OK button in the box's bottom-right corner stays
// on the screen.
int Place(int start, int room, int size) {
    return size <= room ? start + (room - size) / 2 : start + room - size;
}

// Places the lines of a dialog template from the top down: a line stands at its template place,
// or just below what the lines above took where they grew into it; each control of the line takes
// its template rectangle grown to the room it needs.
class TemplateFlow {
public:
    struct Place {
        QWidget* widget;
        QRect rect;
    };
    // The rectangle that the line's controls cover.
    QRect Line(std::initializer_list<Place> line) {
        int top = INT_MAX;
        for (const Place& p : line) top = std::min(top, p.rect.top());
        const int down = std::max(0, m_bottom - top);
        QRect covered;
        for (const Place& p : line) {
            QRect r = p.rect.translated(0, down);
            r.setSize(r.size().expandedTo(Needed(p.widget, r.width())));
            p.widget->setGeometry(r);
            covered |= r;
        }
        Below(covered.bottom() + 1);
        return covered;
    }
    // Nothing further stands above y.
    void Below(int y) { m_bottom = std::max(m_bottom, y); }
    int Bottom() const { return m_bottom; }

private:
    int m_bottom = 0;
};

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

CSetupInfo ReadSetupInfo(platform::IRegistryStore& store, const std::string& registryRoot) {
    CSetupInfo info;
    const std::string key = platform::MachineKey(registryRoot + "\\Support");
    const auto read = [&](const char* name) -> std::optional<std::string> {
        std::optional<std::string> v = store.GetValue(key, name);
        if (v && v->empty()) v.reset();
        return v;
    };
    info.voiceLine1 = read("VoiceLine1");
    info.voiceLine2 = read("VoiceLine2");
    info.url = read("Url");
    return info;
}

std::string PhoneLine(const std::string& number) {
    const int points = 63 - 2 * static_cast<int>(number.size());
    return std::string(points > 0 ? static_cast<std::size_t>(points) : 0, '.') + number;
}

// ---------------------------------------------------------------- CVxAbout

HRESULT CVxAbout::AddVersion(BSTR text) {
    if (!m_versions.empty()) m_versions += ',';
    m_versions += Utf8FromBstr(text);
    return S_OK;
}

AboutValues CVxAbout::PrepareAbout() {
    if (m_registryRoot.empty()) m_registryRoot = "Software\\Tarrenby Software\\" + m_appName;
    const CSetupInfo setup = ReadSetupInfo(ClassesRoot(), m_registryRoot);

    AboutValues v;
    std::string biz = m_bizPhone.empty() ? setup.voiceLine1.value_or("") : m_bizPhone;
    std::string phone = m_phone.empty() ? setup.voiceLine2.value_or("") : m_phone;
    v.url = TrimRight(setup.url.value_or(""));
    biz = TrimRight(biz);
    phone = TrimRight(phone);
    if (biz.empty()) biz = kDefaultPhone;
    if (phone.empty()) phone = kDefaultPhone;
    if (v.url.empty()) v.url = kDefaultUrl;
    v.notice = m_notice.empty() ? kDefaultNotice : m_notice;
    v.title = m_title.empty() ? "About " + m_appName : m_title;
    v.helpPath = m_helpPath.empty() ? "support.hlp" : m_helpPath;
    v.bizPhoneLine = PhoneLine(biz);
    v.phoneLine = PhoneLine(phone);
    v.appName = m_appName;
    v.logo = m_logo;
    v.resPath = m_resPath;
    v.moreInfoPath = m_moreInfoPath;
    v.versions = m_versions;
    return v;
}

HRESULT CVxAbout::Show() {
    if (m_appName.empty()) return E_INVALIDARG;
    EnsureApplication();
    VxProtAboutDlg dlg(PrepareAbout());
    dlg.exec();
    return S_OK;
}

HALVORA_TEXT_PROPERTY(CVxAbout, AboutBoxTitle, m_title)
HALVORA_TEXT_PROPERTY(CVxAbout, AboutBoxCopyrightText, m_notice)
HALVORA_NUMBER_PROPERTY(CVxAbout, ApplicationLogoResource, LONG, m_logo)
HALVORA_TEXT_PROPERTY(CVxAbout, RegistryRoot, m_registryRoot)
HALVORA_TEXT_PROPERTY(CVxAbout, SuptPhone, m_phone)
HALVORA_TEXT_PROPERTY(CVxAbout, SuptFax, m_fax)
HALVORA_TEXT_PROPERTY(CVxAbout, SuptHelpPath, m_helpPath)
HALVORA_TEXT_PROPERTY(CVxAbout, AppName, m_appName)
HALVORA_TEXT_PROPERTY(CVxAbout, SuptBizPhone, m_bizPhone)
HALVORA_TEXT_PROPERTY(CVxAbout, MoreInfoPath, m_moreInfoPath)
HALVORA_TEXT_PROPERTY(CVxAbout, ResPath, m_resPath)

// ---------------------------------------------------------------- CVxIHyperLink

CVxIHyperLink::CVxIHyperLink(QWidget* parent) : QLabel(parent) {
    QFont f = font();
    f.setUnderline(true);
    setFont(f);
    setTextFormat(Qt::PlainText);
    setCursor(HandCursor());
    UpdateColour();
}

void CVxIHyperLink::UpdateColour() {
    QPalette p = palette();
    p.setColor(QPalette::WindowText, m_visited ? QColor(128, 0, 128) : QColor(0, 0, 255));
    setPalette(p);
}

std::string CVxIHyperLink::AddressToOpen(const std::string& text) {
    if (platform::StartsWithNoCase(text, "http://") || platform::StartsWithNoCase(text, "https://"))
        return text;
    return "http://" + text;
}

void CVxIHyperLink::Click() {
    const std::string url = AddressToOpen(m_url.empty() ? text().toStdString() : m_url);
    if (!OpenUrl(url)) {
        Beep();
        return;
    }
    m_visited = true;
    UpdateColour();
    update();
}

void CVxIHyperLink::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) Click();
    QLabel::mouseReleaseEvent(event);
}

void LogoButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    const QPixmap icon = m_logo.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    p.drawPixmap((width() - icon.width()) / 2, (height() - icon.height()) / 2, icon);
}

// ---------------------------------------------------------------- VxProtAboutDlg

QPixmap VxProtAboutDlg::Logo() const {
    QPixmap pm;
    std::optional<QByteArray> data = CallerResource(m_values.resPath, ResourceKind::Icon, m_values.logo);
    if (!data && !m_values.resPath.empty()) data = CallerResource({}, ResourceKind::Icon, m_values.logo);
    if (data && pm.loadFromData(*data)) return pm;
    return DefaultIcon();
}

VxProtAboutDlg::VxProtAboutDlg(const AboutValues& values, QWidget* parent)
    : QDialog(parent), m_values(values) {
    setObjectName(QStringLiteral("dlg7221"));

    auto* banner = Text(this, 7227, {});
    auto* logo = new LogoButton(Logo(), this);
    logo->setObjectName(QStringLiteral("ctl7224"));
    logo->setGeometry(Du(7, 8, 38, 33));
    logo->setFlat(true);
    QLabel* name = Text(this, 7218, {});
    QLabel* notice = Text(this, 7216, {});
    // The banner shows through the name and the notice.
    for (QLabel* l : {name, notice}) l->setAttribute(Qt::WA_TranslucentBackground);
    QLabel* history = Text(this, -1, QStringLiteral("Version history :"));
    auto* versions = new QComboBox(this);
    versions->setObjectName(QStringLiteral("ctl5033"));

    QLabel* contact = Text(this, -1, QStringLiteral("Tarrenby Automation contact information :"));
    auto* frame = new QGroupBox(this);
    frame->lower();
    QLabel* bizCaption = Text(this, -1, QStringLiteral("Business Phone"));
    QLabel* biz = Text(this, 7203, {});
    QLabel* phoneCaption = Text(this, -1, QStringLiteral("Support Phone"));
    QLabel* phone = Text(this, 7207, {});
    for (QLabel* l : {biz, phone}) l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* link = new CVxIHyperLink(this);
    link->setObjectName(QStringLiteral("ctl7209"));

    QLabel* warning1 = Text(this, -1, QString::fromUtf8(kWarning1));
    QLabel* warning2 = Text(this, -1, QString::fromUtf8(kWarning2));
    for (QLabel* l : {warning1, warning2}) l->setWordWrap(true);
    QLabel* readme = Text(this, -1, QString::fromUtf8(kReadmeLine));
    auto* rule = Text(this, -1, {});
    rule->setGeometry(Du(0, 276, 265, 5));
    rule->setPixmap(QPixmap::fromImage(RuleImage(Dx(265), Dy(5))));
    rule->hide();

    auto* more = new QPushButton(QStringLiteral("&More Info"), this);
    more->setObjectName(QStringLiteral("ctl7229"));
    more->setVisible(!values.moreInfoPath.empty());
    more->setEnabled(!values.moreInfoPath.empty());
    connect(more, &QPushButton::clicked, this, &VxProtAboutDlg::OnMoreInfo);
    auto* ok = new QPushButton(QStringLiteral("&OK"), this);
    ok->setObjectName(QStringLiteral("ctl1"));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    // The template's places in dialog units were drawn for a smaller font than a desktop's: each
    // control stands at its place, or lower where what stands above grew into it, and takes at
    // least the room its text needs, so that nothing is cut. The box grows only as far as its screen
    // has room: a line longer than that is cut with an ellipsis, and the banner's texts show as many
    // lines as fit, the last one cut.
    ensurePolished();
    const QRect area = ScreenArea(*this);
    const int maxWidth = std::max(Dx(263), area.width() - kFrameWidth);
    const int maxHeight = std::max(Dy(294), area.height() - kFrameHeight);

    const int versionsWidth = maxWidth - Dx(8) - Dx(55);
    versions->setMaximumWidth(versionsWidth);
    QStyleOptionComboBox comboOption;
    comboOption.initFrom(versions);
    const int comboFrame = versions->style()
                               ->sizeFromContents(QStyle::CT_ComboBox, &comboOption,
                                                  QSize(0, versions->fontMetrics().height()), versions)
                               .width();
    if (!values.versions.empty())
        for (const QString& v : Q(values.versions).split(QLatin1Char(',')))
            versions->addItem(ElideLine(v, versions->fontMetrics(), versionsWidth - comboFrame));
    versions->setCurrentIndex(0);

    // The phone lines are leaders of points up to the number: each runs from its caption to the
    // right edge that the widest line of the frame needs, where the numbers stand aligned.
    struct PhoneRow {
        QLabel *caption, *line;
        QString text;
        int y, captionWidth, lineX;  // dialog units
        int captionRight = 0, lineLeft = 0;
    };
    PhoneRow rows[] = {{bizCaption, biz, Q(values.bizPhoneLine), 177, 50, 105},
                       {phoneCaption, phone, Q(values.phoneLine), 187, 48, 103}};
    const int left = Dx(55);
    const int maxRight = maxWidth - Dx(8) - Dx(5);
    link->SetUrl(values.url);
    if (!values.url.empty()) link->setText(ElideLine(Q(values.url), link->fontMetrics(), maxRight - left));
    int right = std::max(Dx(200), left + link->sizeHint().width());
    for (PhoneRow& r : rows) {
        r.captionRight = left + std::max(Dx(r.captionWidth), r.caption->sizeHint().width());
        r.lineLeft = std::max(Dx(r.lineX), r.captionRight);
        r.line->setText(ElideLine(r.text, r.line->fontMetrics(), maxRight - r.lineLeft));
        right = std::max(right, r.lineLeft + r.line->sizeHint().width());
    }

    int bannerHeight = 0;
    // Places every control for the lines the name and the notice show; the box's size.
    const auto layOut = [&] {
        TemplateFlow flow;
        flow.Line({{name, Du(50, 8, 210, 10)}});
        flow.Line({{notice, Du(50, 17, 210, 16)}});
        bannerHeight = std::max(Dy(40), flow.Bottom() + Dy(7));
        flow.Below(bannerHeight);
        const QRect historyRect = flow.Line({{history, Du(55, 43, 146, 9)}});
        const QRect versionsRect = flow.Line({{versions, Du(55, 52, 146, 14)}});
        const QRect contactRect = flow.Line({{contact, Du(57, 167, 190, 9)}});
        // The frame's top line (5 units above the first row) stays as far below the contact label
        // as in the template.
        flow.Below(contactRect.bottom() + 1 + Dy(1));
        for (const PhoneRow& r : rows)
            flow.Line({{r.caption, QRect(left, Dy(r.y), r.captionRight - left, Dy(8))},
                       {r.line, QRect(r.lineLeft, Dy(r.y), right - r.lineLeft, Dy(8))}});
        const int frameTop = biz->geometry().top() - Dy(5);
        const QRect linkRect = flow.Line({{link, QRect(left, Dy(200), right - left, Dy(8))}});
        const QRect frameRect(Dx(50), frameTop, right + Dx(5) - Dx(50),
                              linkRect.bottom() + 1 + Dy(4) - frameTop);
        frame->setGeometry(frameRect);
        flow.Below(frameRect.bottom() + 1);

        flow.Line({{warning1, Du(10, 220, 245, 16)}});
        flow.Line({{warning2, Du(10, 236, 245, 16)}});
        const QRect readmeRect = flow.Line({{readme, Du(9, 257, 245, 10)}});

        // The box widens for what grew to the right; the buttons keep to its right edge.
        const int width = std::max({Dx(263), historyRect.right() + 1 + Dx(8),
                                    versionsRect.right() + 1 + Dx(8), contactRect.right() + 1 + Dx(8),
                                    frameRect.right() + 1 + Dx(8), readmeRect.right() + 1 + Dx(8)});
        const int shift = width - Dx(263);
        flow.Line({{more, Du(136, 271, 55, 15).translated(shift, 0)},
                   {ok, Du(200, 271, 50, 14).translated(shift, 0)}});
        return QSize(width, std::max(Dy(294), flow.Bottom() + Dy(8)));
    };

    const QStringList nameLines = WrapLines(Q(values.appName), name->font(), Dx(210));
    const QStringList noticeLines = WrapLines(Q(values.notice), notice->font(), Dx(210));
    const auto showLines = [&](int nameMost, int noticeMost) {
        name->setText(FirstLines(nameLines, nameMost, name->fontMetrics(), Dx(210)));
        notice->setText(FirstLines(noticeLines, noticeMost, notice->fontMetrics(), Dx(210)));
        return layOut();
    };
    const int nameCount = static_cast<int>(nameLines.size());
    const int noticeCount = static_cast<int>(noticeLines.size());
    QSize box = showLines(nameCount, noticeCount);
    if (box.height() > maxHeight) {
        // A line more in the banner moves what stands below it by at most its own height. Of the
        // lines that fit, neither text takes more than half while the other wants them.
        const int oneEach = showLines(1, 1).height();
        const int textHeight = notice->geometry().bottom() + 1 - name->geometry().top();
        const int lines =
            std::max(2, (textHeight + maxHeight - oneEach) / notice->fontMetrics().lineSpacing());
        int nameMost = std::min(nameCount, std::max(1, lines - std::min(noticeCount, lines / 2)));
        int noticeMost = std::min(noticeCount, std::max(1, lines - nameMost));
        box = showLines(nameMost, noticeMost);
        while (box.height() > maxHeight && nameMost + noticeMost > 2) {
            if (noticeMost > 1 && noticeMost >= nameMost)
                --noticeMost;
            else
                --nameMost;
            box = showLines(nameMost, noticeMost);
        }
    }
    setFixedSize(box);
    banner->setGeometry(0, 0, box.width(), bannerHeight);
    banner->setPixmap(QPixmap::fromImage(BannerImage(box.width(), bannerHeight)));

    setWindowTitle(OneLine(CapLength(Q(values.title))));
    move(Place(area.x(), area.width(), box.width() + kFrameWidth),
         Place(area.y(), area.height(), box.height() + kFrameHeight));
}

void VxProtAboutDlg::OnMoreInfo() {
    std::string text;
    if (m_values.moreInfoPath.empty() ||
        !platform::ReadRegularFile(m_values.moreInfoPath, kMaxMoreInfoBytes, text))
        return;
    CMoreInfoDlg dlg(Q(text), this);
    dlg.exec();
}

CMoreInfoDlg::CMoreInfoDlg(const QString& text, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("dlg207"));
    setWindowTitle(QStringLiteral("Additional Product Information"));
    setFixedSize(Dx(255), Dy(223));
    auto* edit = new QPlainTextEdit(text, this);
    edit->setObjectName(QStringLiteral("ctl203"));
    edit->setReadOnly(true);
    edit->setGeometry(Du(7, 7, 241, 187));
    auto* ok = new QPushButton(QStringLiteral("&OK"), this);
    ok->setObjectName(QStringLiteral("ctl1"));
    ok->setGeometry(Du(102, 202, 50, 14));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace aboutserver
