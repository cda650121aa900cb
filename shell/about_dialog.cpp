/*
 * Builds the about box in a single constructor. A vertical layout stacks the icon-and-notice row,
 * the description, a read-only revision field showing the caller's text, a contact group and an OK
 * button wired to accept(). Every widget is parented to the dialog, so Qt deletes them together
 * with it.
 */
#include "shell/about_dialog.h"

#include <QApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "shell/ids.h"
#include "shell/program_icon.h"
#include "shell/texts.h"

namespace shell {

CAboutDlg::CAboutDlg(const QString& revision, QWidget* owner) : QDialog(owner) {
    setObjectName(DialogName(IDD_ABOUT));
    setWindowTitle(QString::fromLatin1(kAboutName));

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("programIcon"));
    // A 32×32 pixmap is taken from the icon, whatever sizes the icon holds.
    icon->setPixmap(ProgramIcon().pixmap(32, 32));
    auto* notice =
        new QLabel(QStringLiteral("%1\nAll rights reserved by the maker. This program is protected by "
                                  "copyright law and international treaties.")
                       .arg(QString::fromLatin1(kAboutName)),
                   this);
    notice->setWordWrap(true);
    auto* description = new QLabel(
        QStringLiteral("Quarnel Doroved 740  Industrial Programming Software for Tarrenby Automation KRV and "
                       "Pikovandra Controllers."),
        this);
    description->setWordWrap(true);

    auto* revisionEdit = new QLineEdit(revision, this);
    revisionEdit->setObjectName(ControlName(IDC_REVISION));
    // A read-only line edit rather than a label, so the revision text can still be selected and
    // copied.
    revisionEdit->setReadOnly(true);
    auto* revisionRow = new QHBoxLayout;
    revisionRow->addWidget(new QLabel(QStringLiteral("Revision:"), this));
    revisionRow->addWidget(revisionEdit);

    auto* contact = new QGroupBox(QStringLiteral("Tarrenby Automation"), this);
    auto* contactLayout = new QVBoxLayout(contact);
    contactLayout->addWidget(
        new QLabel(QStringLiteral("Product support through your local distributor."), contact));

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(ControlName(IDC_OK));
    // As the default button, OK is pressed by Return, which accepts the dialog.
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addWidget(notice, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(description);
    layout->addLayout(revisionRow);
    layout->addWidget(contact);
    layout->addWidget(ok, 0, Qt::AlignRight);

    // With an owner, adjustSize first settles the size so that rect() is real, then the dialog is
    // centred on the owner. For example, an owner centred at (500,400) and a 300×200 dialog (rect
    // centre (149,99)) give the position (351,301).
    if (owner) {
        adjustSize();
        move(owner->geometry().center() - rect().center());
    }
}

}  // namespace shell
