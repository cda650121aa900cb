#pragma once
// Answers the next modal dialog of type Dialog from inside its own event loop, as a user would.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <functional>

template <class Dialog>
class ModalDriver {
public:
    explicit ModalDriver(std::function<void(Dialog&)> act) : m_act(std::move(act)) {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<Dialog*>(top);
                if (!dialog || !dialog->isVisible()) continue;
                m_timer.stop();
                ++seen;
                m_act(*dialog);
                if (dialog->isVisible()) {  // end it, so that the test goes on to report
                    ADD_FAILURE() << "the dialog stayed open";
                    dialog->reject();
                }
                return;
            }
        });
        m_timer.start(0);
    }
    int seen = 0;

private:
    std::function<void(Dialog&)> m_act;
    QTimer m_timer;
};
