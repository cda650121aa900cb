#pragma once
// About dialog 414: product name, description and the revision read from the version values.
#include <QDialog>

namespace shell {

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    CAboutDlg(const QString& revision, QWidget* owner);
};

}  // namespace shell
