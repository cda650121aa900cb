/*
 * Builds a modeless notice for a station's fault or breakpoint and keeps at most one visible per
 * station. The constructor copies the frame, uses IsBreakpoint to choose between the breakpoint
 * and the fault fields, and names each value label by its control id. Words later reads those same
 * labels back by name, so what is said unseen is exactly what the window shows. ShowFaultNotice
 * tags each notice with the station's pointer as a property, closes a visible notice with the same
 * tag, then shows the new one, which deletes itself when closed.
 */
#include "shell/fault_notice.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "image/fault_index.h"
#include "platform/ui/ui_services.h"
#include "shell/headless.h"
#include "shell/ids.h"
#include "shell/path_text.h"
#include "shell/qt_ui_services.h"
#include "shell/texts.h"

namespace shell {

using image::FAULT_BREAKPOINT;
using image::FAULT_BREAKPOINT_FALSE;
using image::FaultTextId;
using image::kFaultCount;

namespace {
constexpr const char* kStationProperty = "olvaneStation";
}  // namespace

CFaultNoticeDlg::CFaultNoticeDlg(const FaultNoticeFrame& frame, const std::string& projectPath,
                                 QWidget* parent)
    : QDialog(parent), m_frame(frame), m_baseName(BaseName(projectPath)) {
    // The dialog id becomes the object name, as ids.h does for every widget, so the window can be
    // found by that number.
    setObjectName(DialogName(IDD_FAULT_NOTICE));
    // With this attribute close() frees the notice; keyPressEvent and ShowFaultNotice therefore
    // close it rather than hide it.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);

    // Decided once from the copied frame; the title, the file and rung labels and the instruction
    // label all follow it.
    const bool breakpoint = IsBreakpoint();
    setWindowTitle(QStringLiteral("%1 - %2 : %3")
                       .arg(QString::fromLatin1(ProductTitle()), QString::fromStdString(m_baseName),
                            breakpoint ? QStringLiteral("Break Point")
                                       : QString::fromStdString(ShellText(IDS_FAULT_TITLE))));

    // An index the table does not know shows no text rather than a neighbour's.
    const int32_t index = m_frame.faultindex;
    // Example: an index equal to kFaultCount fails the check and gives an empty label, which Words
    // then replaces with "fault index" and the number.
    const QString faultText = index >= 0 && index < kFaultCount
                                  ? QString::fromStdString(ShellText(static_cast<int>(FaultTextId(index))))
                                  : QString();
    auto* text = new QLabel(faultText, this);
    text->setObjectName(ControlName(IDC_FAULT_TEXT));
    auto field = [this](int id, const QString& value) {
        auto* label = new QLabel(value, this);
        label->setObjectName(ControlName(id));
        return label;
    };
    // A breakpoint shows where it was set (bpfile, bprung); a fault shows where execution stood
    // (file, rung).
    QLabel* file = field(IDC_CURRENT_FILE, QString::number(breakpoint ? m_frame.bpfile : m_frame.file));
    QLabel* rung = field(IDC_CURRENT_RUNG, QString::number(breakpoint ? m_frame.bprung : m_frame.rung));
    // A breakpoint has no instruction to show, so the label stays empty; Words leaves the
    // instruction out in the same case.
    QLabel* instruction =
        field(IDC_CURRENT_INSTRUCTION, breakpoint ? QString() : QString::number(m_frame.position));

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Current File:"), this), 0, 0);
    grid->addWidget(file, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Current Rung :"), this), 1, 0);
    grid->addWidget(rung, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Current Instruction:"), this), 2, 0);
    grid->addWidget(instruction, 2, 1);

    auto* ok = new QPushButton(QStringLiteral("&Ok"), this);
    ok->setObjectName(ControlName(IDC_OK));
    ok->setDefault(true);
    auto* help = new QPushButton(QStringLiteral("&Help"), this);
    help->setObjectName(ControlName(IDHELP_BUTTON));
    // OK closes rather than accepts, so the notice deletes itself through WA_DeleteOnClose.
    connect(ok, &QPushButton::clicked, this, &QDialog::close);
    connect(help, &QPushButton::clicked, this, &CFaultNoticeDlg::OnHelp);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(help);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text);
    layout->addLayout(grid);
    layout->addLayout(buttons);
}

bool CFaultNoticeDlg::IsBreakpoint() const {
    // An inclusive range: every index from FAULT_BREAKPOINT to FAULT_BREAKPOINT_FALSE counts as a
    // breakpoint, and everything else as a fault.
    return m_frame.faultindex >= FAULT_BREAKPOINT && m_frame.faultindex <= FAULT_BREAKPOINT_FALSE;
}

void CFaultNoticeDlg::OnHelp() {
    ShowHelpKeyword(this, ShellText(IsBreakpoint() ? IDS_HELP_BREAKPOINTS : IDS_HELP_FAULT_MODE));
}

std::string CFaultNoticeDlg::Words(int stationNumber) const {
    // Reads the labels the constructor made, found by control name, so the words always match what
    // is on screen.
    const auto shown = [this](int id) { return findChild<QLabel*>(ControlName(id))->text().toStdString(); };
    std::string text = shown(IDC_FAULT_TEXT);
    // An index the table does not know shows no text; its number is all there is to say.
    if (text.empty()) text = "fault index " + std::to_string(m_frame.faultindex);
    std::string place;
    if (stationNumber >= 0) place = "station " + std::to_string(stationNumber) + ", ";
    place += "file " + shown(IDC_CURRENT_FILE) + ", rung " + shown(IDC_CURRENT_RUNG);
    if (!IsBreakpoint()) place += ", instruction " + shown(IDC_CURRENT_INSTRUCTION);
    // Example: text "X", station 3, file 2, rung 10 and instruction 5 give "X (station 3, file 2,
    // rung 10, instruction 5)".
    return text + " (" + place + ")";
}

void CFaultNoticeDlg::keyPressEvent(QKeyEvent* event) {
    // F1 does not return, so the key still reaches the base handler afterwards.
    if (event->key() == Qt::Key_F1) OnHelp();
    // Escape would only hide a modeless notice; close (and so delete) it instead.
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QDialog::keyPressEvent(event);
}

int ShowFaultNotice(const FaultNoticeFrame& frame, const std::string& projectPath, QWidget* parent,
                    const void* station, int stationNumber) {
    // Faults can be caused over the link, as often as anyone likes: notices must not pile up.
    const auto key = reinterpret_cast<quintptr>(station);
    // A null station gives key 0 and skips the search entirely, so notices without a station never
    // close one another.
    if (station)
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* old = qobject_cast<CFaultNoticeDlg*>(w);
                old && old->property(kStationProperty).value<quintptr>() == key && !old->isHidden())
                old->close();
    auto* notice = new CFaultNoticeDlg(frame, projectPath, parent);  // owned by Qt; deletes itself on close
    // The tag is set only after construction; a later call for the same station compares against
    // it.
    notice->setProperty(kStationProperty, QVariant::fromValue(key));
    notice->show();
    // Spoken only on a platform that shows nothing, where no one would see the window itself.
    if (NobodyCanAnswer())
        platform::SayUnseen(notice->Words(stationNumber), notice->windowTitle().trimmed().toStdString());
    return 0;
}

}  // namespace shell
