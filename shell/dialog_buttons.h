#pragma once
// The row of OK, Cancel and Help buttons at the foot of a settings dialog.
#include <QString>

#include "shell/ids.h"

class QDialog;
class QHBoxLayout;
class QPushButton;

namespace shell {

struct DialogButtons {
    QPushButton* ok;
    QPushButton* cancel;
    QPushButton* help;  // or the third button the dialog names instead
    QHBoxLayout* row;   // right-aligned, for the dialog's layout to take
};

// Buttons named after their ids (1, 2, and 600 or `thirdId`); OK, labelled `okText`, is the
// default; Cancel rejects.
DialogButtons MakeDialogButtons(QDialog* dialog, const QString& okText, int thirdId = IDHELP_BUTTON,
                                const QString& thirdText = QStringLiteral("&Help"));

}  // namespace shell
