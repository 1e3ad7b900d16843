/*
 * Prints a fatal error's line to standard error, then shows it in a modal, plain-text critical box
 * when a widget application runs on a real display. On Windows, with no application object yet,
 * report() makes a short-lived PlatformContext just for the box.
 */
#include "panel/failure_box.h"

#include "panel/platform_context.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>

#include <cstdio>

namespace {

bool someoneCanDismiss()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

} // namespace

void FailureBox::show(const QString& title, const QString& message, const QString& details)
{
    QMessageBox box(QMessageBox::Critical, title, message, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    if (!details.isEmpty()) {
        box.setInformativeText(details);
        // The informative label is found by Qt's internal object name; if no such child exists,
        // the details keep QLabel's automatic text-format detection.
        if (auto* informative = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
            informative->setTextFormat(Qt::PlainText);
    }
    box.exec();
}

void FailureBox::report(const QString& line, const QString& title, const QString& message, const QString& details)
{
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
    // A core-only application cannot make widgets, so there only the printed line remains.
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        if (someoneCanDismiss())
            show(title, message, details);
        return;
    }
#ifdef Q_OS_WIN
    // A usage error comes before the program makes its application; Windows always has a desktop.
    if (!QCoreApplication::instance()) {
        int argc = 1;
        char name[] = "vorl";
        char* argv[] = {name, nullptr};
        const PlatformContext context(argc, argv);
        show(title, message, details);
    }
#endif
}
