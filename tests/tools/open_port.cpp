// vorl-open-port NAME DEVICE: opens DEVICE as the panel opens a port named NAME and prints the
// message the operator would get, or "opened". For tests that open a file as another user.
#include "link/serial_connection.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fputs("usage: vorl-open-port NAME DEVICE\n", stderr);
        return 2;
    }
    SerialConnection connection(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
    QString message;
    const bool opened = connection.open(&message);
    std::printf("%s\n", opened ? "opened" : qPrintable(message));
    return opened ? 0 : 1;
}
