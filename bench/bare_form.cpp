// The limit for start-up and memory: the panel's own main window form, from the same .ui
// file, with the logo, in the same application context, and no serial code at all.
//   bare-form            shows the form and quits once the loop runs
//   bare-form --stay     shows the form until closed or killed
#include "panel/platform_context.h"
#include "ui_VORL_interface.h"

#include <QMainWindow>
#include <QPixmap>
#include <QTimer>

#include <memory>

int main(int argc, char** argv)
{
    PlatformContext context(argc, argv);
    QMainWindow window;
    Ui_MainWindow ui;
    ui.setupUi(&window);
    const QString logo = context.getResource(QStringLiteral("ostrevan transparent.png"));
    if (!logo.isEmpty())
        ui.logo->setPixmap(QPixmap(logo));
    window.show();
    if (!QCoreApplication::arguments().contains(QStringLiteral("--stay")))
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    return context.exec();
}
