/*
 * Builds the OK, Cancel and third-button row shared by settings dialogs, each button a child of
 * the dialog and named from its control id.
 */
#include "shell/dialog_buttons.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>

#include "shell/ids.h"

namespace shell {

DialogButtons MakeDialogButtons(QDialog* dialog, const QString& okText, int thirdId,
                                const QString& thirdText) {
    DialogButtons b{};
    b.ok = new QPushButton(okText, dialog);
    b.ok->setObjectName(ControlName(IDC_OK));
    b.ok->setDefault(true);
    b.cancel = new QPushButton(QStringLiteral("&Cancel"), dialog);
    b.cancel->setObjectName(ControlName(IDC_CANCEL));
    b.help = new QPushButton(thirdText, dialog);
    b.help->setObjectName(ControlName(thirdId));
    // Only Cancel is wired here; the caller connects OK and the third button, as the channel-0
    // dialogs do.
    QObject::connect(b.cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    b.row = new QHBoxLayout;
    b.row->addStretch();
    b.row->addWidget(b.ok);
    b.row->addWidget(b.cancel);
    b.row->addWidget(b.help);
    return b;
}

}  // namespace shell
