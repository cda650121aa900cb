#pragma once
// Combo boxes of the serial settings dialogs (132 and 405): port, baud, parity, error detection.
#include <cstdint>

#include "comm/serial_settings.h"

class QComboBox;
class QWidget;

namespace shell {

using comm::SerialChoices;

// A combo box named after its control id, holding the list's texts, with `index` selected (the
// list's default when `index` names no choice, so that the box always has a selection).
QComboBox* MakeChoiceCombo(QWidget* parent, int controlId, const SerialChoices& list, int32_t index);
// The selected choice's 0-based index (the list's default when nothing is selected).
int32_t SelectedChoice(const QComboBox* combo, const SerialChoices& list);

}  // namespace shell
