// Context for start-up and memory: a bare Qt program that shows one empty QMainWindow.
//   bare-qt-window            shows the window and quits once the loop runs
//   bare-qt-window --stay     shows the window until closed or killed
#include <QApplication>
#include <QMainWindow>
#include <QTimer>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.show();
    if (!app.arguments().contains(QStringLiteral("--stay")))
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
    return app.exec();
}
