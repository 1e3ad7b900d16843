#pragma once

#include "support/panel.h"
#include "support/transcript.h"

#include <QStatusBar>

/// A window started against a scripted healthy unit, its poll timer stopped unless a test
/// starts it.
struct ScriptedPanel
{
    Transcript unit{healthyStartup()};
    PanelWindow window = startPanel(unit.devicePath());

    ScriptedPanel() { pollTimer(window.get())->stop(); }

    QString text(const char* name) const { return labelText(window.get(), name); }
    QLineEdit* field(const char* name) const { return widget<QLineEdit>(window.get(), name); }
    void click(const char* name) const { QTest::mouseClick(widget<QPushButton>(window.get(), name), Qt::LeftButton); }
    QString indicator() const { return text("laser_status"); }
    QString status() const { return window->statusBar()->currentMessage(); }
};
