// The message for a port that cannot be opened, with its fix: the device's group, the process
// that holds the port, the stale lock file that blocks it. Built from real files: a device
// file the user may not open, Qt Serial Port's own lock of a port held, lock files in its format.
#include "open_failure.h"
#include "serial_connection.h"
#include "test_main.h"
#include "transcript.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kLockingFailed[] = "Permission error while locking the device";

/// Writes a lock file as QLockFile writes one: process id, application, host.
bool writeLockFile(const QString& path, qint64 pid, const QString& application, const QString& host)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(QByteArray::number(pid) + '\n' + application.toUtf8() + '\n' + host.toUtf8() + '\n');
    return true;
}

/// A process id that no process has: one of a process that has ended.
qint64 endedProcessId()
{
    QProcess process;
    process.start(QStringLiteral("true"), QStringList());
    if (!process.waitForStarted(10000))
        return -1;
    const qint64 pid = process.processId();
    process.waitForFinished(10000);
    return pid;
}

/// What the panel says when it opens device as name; run as the user "nobody" when the test
/// runs as root, who may open every file.
QString openAsUser(const QString& name, const QString& device)
{
    const QString tool = qEnvironmentVariable("VORL_BIN_DIR") + QStringLiteral("/vorl-open-port");
    QStringList command{tool, name, device};
    if (::geteuid() == 0)
        command = QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                              QStringLiteral("--clear-groups"), QStringLiteral("--")}
                  + command;
    QProcess process;
    process.start(command.takeFirst(), command);
    if (!process.waitForFinished(10000))
        return QStringLiteral("(did not finish)");
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

} // namespace

class TestOpenFailure : public QObject
{
    Q_OBJECT

private slots:
    void deviceNotOpenToUser_data();
    void deviceNotOpenToUser();
    void portHeld_data();
    void portHeld();
    void staleLockFile_data();
    void staleLockFile();
    void otherFailuresKeepTheReason_data();
    void otherFailuresKeepTheReason();
};

void TestOpenFailure::deviceNotOpenToUser_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("throughLink");
    QTest::addColumn<bool>("groupFix");
    // As a serial device: its group may read and write, its owner and others may not.
    QTest::newRow("group may open") << 0060 << false << true;
    QTest::newRow("group may open, opened through a link") << 0060 << true << true;
    QTest::newRow("no group may open") << 0000 << false << false;
}

void TestOpenFailure::deviceNotOpenToUser()
{
    QFETCH(int, mode);
    QFETCH(bool, throughLink);
    QFETCH(bool, groupFix);
    if (qEnvironmentVariableIsEmpty("VORL_BIN_DIR"))
        QSKIP("VORL_BIN_DIR is not set (run through ctest)");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The user "nobody" must reach the file to be refused by it.
    QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                                  | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    const QString device = dir.filePath(QStringLiteral("ttyFAKE0"));
    QFile file(device);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // As root, the group a serial device has on Debian, so the fix names a group the user
    // is not in; otherwise the user's own, which the owner's bits refuse all the same.
    if (::geteuid() == 0)
        QCOMPARE(QProcess::execute(QStringLiteral("chgrp"), {QStringLiteral("dialout"), device}), 0);
    QVERIFY(::chmod(QFile::encodeName(device).constData(), static_cast<mode_t>(mode)) == 0);
    QString opened = device;
    if (throughLink) {
        opened = dir.filePath(QStringLiteral("usb-FTDI_FT232R_USB_UART_A12345-if00-port0"));
        QVERIFY(QFile::link(device, opened));
    }

    const QString group = QFileInfo(device).group();
    QVERIFY(!group.isEmpty());
    QString expected = QStringLiteral(
                           "Cannot open ttyUSB0: Permission denied. %1 belongs to the group \"%2\": add "
                           "yourself with \"sudo usermod -aG %2 $USER\" and log in again.")
                           .arg(device, group);
    if (!groupFix) {
        expected = QStringLiteral(
                       "Cannot open ttyUSB0: Permission denied. %1 is open to no group you could join: ask "
                       "the machine's administrator for a udev rule that gives it to the group \"dialout\".")
                       .arg(device);
    }
    QCOMPARE(openAsUser(QStringLiteral("ttyUSB0"), opened), expected);
}

void TestOpenFailure::portHeld_data()
{
    QTest::addColumn<QString>("holder");
    QTest::newRow("this process, through Qt Serial Port") << "qt";
    QTest::newRow("another program's lock file") << "program";
    QTest::newRow("a lock from another machine") << "host";
}

void TestOpenFailure::portHeld()
{
    QFETCH(QString, holder);
    Transcript unit;
    const QString lockPath = serialPortLockFile(unit.devicePath(), serialPortLockDirectories());
    QVERIFY(!lockPath.isEmpty());
    // A lock file already there is stale: the pseudo-terminal is the unit's while it runs, and
    // another run that ended without closing it left the file.

    SerialConnection first(QStringLiteral("COM7"), unit.devicePath());
    QProcess program;
    QString expected;
    if (holder == QLatin1String("qt")) {
        QString message;
        QVERIFY2(first.open(&message), qPrintable(message));
        QVERIFY(QFileInfo::exists(lockPath));
        expected = QStringLiteral("Cannot open COM7: COM7 is in use by %1 (process %2). Close it, or choose another port.")
                       .arg(QCoreApplication::applicationName())
                       .arg(QCoreApplication::applicationPid());
    } else if (holder == QLatin1String("program")) {
        // A running program whose name the lock gives, as Qt checks it.
        program.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        QVERIFY(program.waitForStarted(10000));
        QVERIFY(writeLockFile(lockPath, program.processId(), QStringLiteral("sleep"), QSysInfo::machineHostName()));
        expected = QStringLiteral("Cannot open COM7: COM7 is in use by sleep (process %1). Close it, or choose another port.").arg(program.processId());
    } else {
        QVERIFY(writeLockFile(lockPath, 4242, QStringLiteral("vorl-panel"), QStringLiteral("bench-pc-2")));
        expected = QStringLiteral("Cannot open COM7: COM7 is in use by vorl-panel (process 4242 on bench-pc-2). Close it, or choose another port.");
    }

    SerialConnection second(QStringLiteral("COM7"), unit.devicePath());
    QString message;
    const bool opened = second.open(&message);
    if (holder != QLatin1String("qt"))
        QFile::remove(lockPath);
    program.kill();
    program.waitForFinished(10000);
    QVERIFY(!opened);
    QCOMPARE(message, expected);
}

void TestOpenFailure::staleLockFile_data()
{
    QTest::addColumn<bool>("readable");
    QTest::newRow("its process has ended") << true;
    QTest::newRow("it cannot be read") << false;
}

void TestOpenFailure::staleLockFile()
{
    QFETCH(bool, readable);
    // Qt Serial Port removes a stale lock file it may remove; one of another user in the
    // sticky lock folder it may not. A folder of the test's own stands in for that folder.
    QTemporaryDir locks;
    QVERIFY(locks.isValid());
    const QString device = QStringLiteral("/dev/ttyUSB0");
    const QString lockPath = serialPortLockFile(device, {locks.path()});
    QCOMPARE(lockPath, locks.filePath(QStringLiteral("LCK..ttyUSB0")));
    const qint64 pid = endedProcessId();
    QVERIFY(pid > 0);
    if (readable) {
        QVERIFY(writeLockFile(lockPath, pid, QStringLiteral("vorl-panel"), QSysInfo::machineHostName()));
    } else {
        QFile garbage(lockPath);
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        garbage.write("\n");
    }
    const QString owner = QFileInfo(lockPath).owner();
    const QString ended = readable ? QStringLiteral(" (its process %1 has ended)").arg(pid) : QString();
    QCOMPARE(openFailureMessage(QStringLiteral("ttyUSB0"), device, QSerialPort::PermissionError,
                                QLatin1String(kLockingFailed), {locks.path()}),
             QStringLiteral("Cannot open ttyUSB0: a stale lock file of user \"%1\" blocks it%2: %3. Remove it with "
                            "\"sudo rm %3\".")
                 .arg(owner, ended, lockPath));
}

void TestOpenFailure::otherFailuresKeepTheReason_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("reasonStart");
    QTest::newRow("no such device") << "/nonexistent/ttyUSB9"
                                    << "No such file or directory";
    QTest::newRow("not a terminal") << "@file"
                                    << "";
}

void TestOpenFailure::otherFailuresKeepTheReason()
{
    QFETCH(QString, device);
    QFETCH(QString, reasonStart);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    if (device == QLatin1String("@file")) {
        device = dir.filePath(QStringLiteral("plain-file"));
        QFile file(device);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    SerialConnection connection(QStringLiteral("COM9"), device);
    QString message;
    QVERIFY(!connection.open(&message));
    // Qt's reason as it stands, with nothing added.
    QVERIFY2(message.startsWith(QStringLiteral("Cannot open COM9: ") + reasonStart), qPrintable(message));
    QVERIFY2(!message.contains(QLatin1String("group")) && !message.contains(QLatin1String("lock")), qPrintable(message));
}

VORL_TEST_MAIN(TestOpenFailure)
#include "test_open_failure.moc"
