#pragma once
// The row of OK, Cancel and Help buttons at the foot of a settings dialog.
#include <QString>

class QDialog;
class QHBoxLayout;
class QPushButton;

namespace olvane::shell {

struct DialogButtons {
    QPushButton* ok;
    QPushButton* cancel;
    QPushButton* help;
    QHBoxLayout* row;  // right-aligned, for the dialog's layout to take
};

// Buttons named after their ids (1, 2, 600); OK, labelled `okText`, is the default; Cancel rejects.
DialogButtons MakeDialogButtons(QDialog* dialog, const QString& okText);

}  // namespace olvane::shell
