/*
 * Builds the combo boxes of the serial settings dialogs from a choice list and reads the selection
 * back, each falling back to the list's default index.
 */
#include "shell/serial_choices.h"

#include <QComboBox>

#include "shell/ids.h"

namespace shell {

using comm::ChoiceOrDefault;
using comm::ChoiceText;

QComboBox* MakeChoiceCombo(QWidget* parent, int controlId, const SerialChoices& list, int32_t index) {
    auto* combo = new QComboBox(parent);
    combo->setObjectName(ControlName(controlId));
    // One item per choice, in list order, so an item's index is its choice index.
    for (int32_t i = 0; i < list.count; ++i) combo->addItem(QString::fromStdString(ChoiceText(list, i)));
    combo->setCurrentIndex(ChoiceOrDefault(list, index));
    return combo;
}

int32_t SelectedChoice(const QComboBox* combo, const SerialChoices& list) {
    return ChoiceOrDefault(list, combo->currentIndex());
}

}  // namespace shell
