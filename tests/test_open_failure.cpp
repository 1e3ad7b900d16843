// The message for a port that cannot be opened, with its fix: the device's group, the process
// that holds the port, the stale lock file that blocks it. Built from real files: a device
// file the user may not open, Qt Serial Port's own lock of a port held, lock files in its format.
// One unit, one program: the panel's connection and vorl hold a port against each other
// whatever name each uses for it, and against a program that only takes an flock.
#include "link/open_failure.h"
#include "link/port_catalogue.h"
#include "link/serial_connection.h"
#include "sim/simulated_unit.h"
#include "support/programs.h"
#include "support/test_main.h"
#include "support/transcript.h"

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

QString inUse(const QString& name, const QString& program, qint64 pid)
{
    return QStringLiteral("Cannot open %1: %1 is in use by %2 (process %3). Close it, or choose another port.")
        .arg(name, program)
        .arg(pid);
}

/// Ends a program started for a test, and waits for it.
void stop(QProcess& program)
{
    if (program.state() == QProcess::NotRunning)
        return;
    program.terminate();
    if (!program.waitForFinished(10000)) {
        program.kill();
        program.waitForFinished(10000);
    }
}

/// What the panel says when it opens device as name; run as the user "nobody" when the test
/// runs as root, who may open every file.
QString openAsUser(const QString& name, const QString& device)
{
    const QString tool = qEnvironmentVariable("VORL_BIN_DIR") + QStringLiteral("/vorl-open-port");
    QStringList command{tool, name, device};
    if (::geteuid() == 0)
        command = QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=nobody"),
                              QStringLiteral("--regid=nogroup"), QStringLiteral("--clear-groups"), QStringLiteral("--")}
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
    void oneDeviceTwoNames_data();
    void oneDeviceTwoNames();
    void heldByAnFlock_data();
    void heldByAnFlock();
    void lockFileNameLength_data();
    void lockFileNameLength();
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
    const QString lockPath = Link::serialPortLockFile(unit.devicePath(), Link::serialPortLockDirectories());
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
        expected
            = QStringLiteral("Cannot open COM7: COM7 is in use by %1 (process %2). Close it, or choose another port.")
                  .arg(QCoreApplication::applicationName())
                  .arg(QCoreApplication::applicationPid());
    } else if (holder == QLatin1String("program")) {
        // A running program whose name the lock gives, as Qt checks it.
        program.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        QVERIFY(program.waitForStarted(10000));
        QVERIFY(writeLockFile(lockPath, program.processId(), QStringLiteral("sleep"), QSysInfo::machineHostName()));
        expected = QStringLiteral(
                       "Cannot open COM7: COM7 is in use by sleep (process %1). Close it, or choose another port.")
                       .arg(program.processId());
    } else {
        QVERIFY(writeLockFile(lockPath, 4242, QStringLiteral("vorl-panel"), QStringLiteral("bench-pc-2")));
        expected = QStringLiteral(
            "Cannot open COM7: COM7 is in use by vorl-panel (process 4242 on bench-pc-2). Close it, or choose another "
            "port.");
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
    const QString lockPath = Link::serialPortLockFile(device, {locks.path()});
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
    QCOMPARE(Link::openFailureMessage(QStringLiteral("ttyUSB0"), device, QSerialPort::PermissionError,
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
    QVERIFY2(!message.contains(QLatin1String("group")) && !message.contains(QLatin1String("lock")),
             qPrintable(message));
}

void TestOpenFailure::oneDeviceTwoNames_data()
{
    QTest::addColumn<QString>("firstProgram");
    QTest::addColumn<bool>("firstByLink");
    QTest::addColumn<QString>("secondProgram");
    // The second always names the device the other way.
    QTest::newRow("panel by link, then panel by device") << "panel" << true << "panel";
    QTest::newRow("panel by device, then panel by link") << "panel" << false << "panel";
    QTest::newRow("vorl by link, then panel by device") << "vorl" << true << "panel";
    QTest::newRow("vorl by device, then panel by link") << "vorl" << false << "panel";
    QTest::newRow("panel by link, then vorl by device") << "panel" << true << "vorl";
    QTest::newRow("panel by device, then vorl by link") << "panel" << false << "vorl";
}

void TestOpenFailure::oneDeviceTwoNames()
{
    QFETCH(QString, firstProgram);
    QFETCH(bool, firstByLink);
    QFETCH(QString, secondProgram);
    if (qEnvironmentVariableIsEmpty("VORL_BIN_DIR"))
        QSKIP("VORL_BIN_DIR is not set (run through ctest)");
    SimulatedUnit unit;
    QVERIFY(unit.start());
    const QString device = QString::fromStdString(unit.devicePath());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // As udev's /dev/serial/by-id/… links name an adapter.
    const QString link = dir.filePath(QStringLiteral("usb-FTDI_FT232R_USB_UART_A12345-if00-port0"));
    QVERIFY(QFile::link(device, link));
    const QString firstPath = firstByLink ? link : device;
    const QString secondPath = firstByLink ? device : link;
    // The lock file names the device, whichever name opened it.
    const QString lockPath = Link::serialPortLockFile(device, Link::serialPortLockDirectories());
    QVERIFY(!lockPath.isEmpty());
    QVERIFY(!QFileInfo::exists(lockPath));

    SerialConnection panel(QStringLiteral("COM7"), firstPath);
    QProcess record;
    QString holder;
    qint64 holderPid = 0;
    if (firstProgram == QLatin1String("panel")) {
        QString message;
        QVERIFY2(panel.open(&message), qPrintable(message));
        holder = QCoreApplication::applicationName();
        holderPid = QCoreApplication::applicationPid();
    } else {
        record.start(binary("vorl"),
                     {QStringLiteral("--port"), firstPath, QStringLiteral("record"), QStringLiteral("--interval"),
                      QStringLiteral("0.2"), QStringLiteral("--output"), dir.filePath(QStringLiteral("run.csv"))});
        QVERIFY(record.waitForStarted(10000));
        // Held once its first row is written: the port was open before the first exchange.
        QTRY_VERIFY_WITH_TIMEOUT(
            QFile(dir.filePath(QStringLiteral("run.csv"))).size() > 0 || record.state() == QProcess::NotRunning, 20000);
        QVERIFY2(record.state() == QProcess::Running, record.readAllStandardError().constData());
        holder = QStringLiteral("vorl");
        holderPid = record.processId();
    }
    QVERIFY(QFileInfo::exists(lockPath));

    QString message;
    if (secondProgram == QLatin1String("panel")) {
        SerialConnection second(QStringLiteral("COM8"), secondPath);
        QVERIFY(!second.open(&message));
        QCOMPARE(message, inUse(QStringLiteral("COM8"), holder, holderPid));
    } else {
        QProcess read;
        read.start(binary("vorl"), {QStringLiteral("--port"), secondPath, QStringLiteral("read")});
        QVERIFY(read.waitForFinished(20000));
        QVERIFY(read.exitCode() != 0);
        message = QString::fromUtf8(read.readAllStandardError()).trimmed();
        // The port is named as it was given.
        QCOMPARE(message, QStringLiteral("vorl: ") + inUse(secondPath, holder, holderPid));
    }
    stop(record);
    panel.close();
    // Whoever held it took its lock file along.
    QVERIFY(!QFileInfo::exists(lockPath));
}

void TestOpenFailure::heldByAnFlock_data()
{
    QTest::addColumn<bool>("byLink");
    QTest::addColumn<bool>("shared");
    QTest::newRow("opened by the device's name") << false << false;
    QTest::newRow("opened by a link") << true << false;
    // A shared flock still means the port is in use: only an exclusive lock refuses it.
    QTest::newRow("a shared flock") << false << true;
}

void TestOpenFailure::heldByAnFlock()
{
    QFETCH(bool, byLink);
    QFETCH(bool, shared);
    SimulatedUnit unit;
    QVERIFY(unit.start());
    const QString device = QString::fromStdString(unit.devicePath());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("unit"));
    QVERIFY(QFile::link(device, link));
    // A program that writes no lock file and only takes an flock, as pyserial's exclusive does:
    // flock(1) holds it until its command, reading standard input, ends.
    const QString ready = dir.filePath(QStringLiteral("ready"));
    QProcess holder;
    holder.start(QStringLiteral("flock"),
                 {shared ? QStringLiteral("--shared") : QStringLiteral("--exclusive"), QStringLiteral("--close"),
                  device, QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral(": > \"$0\"; exec cat"), ready});
    QVERIFY(holder.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(ready) || holder.state() == QProcess::NotRunning, 10000);
    QVERIFY2(holder.state() == QProcess::Running, holder.readAllStandardError().constData());

    SerialConnection connection(QStringLiteral("COM7"), byLink ? link : device);
    QString message;
    const bool opened = connection.open(&message);
    const qint64 pid = holder.processId();
    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(10000));
    QVERIFY(!opened);
    QCOMPARE(message, inUse(QStringLiteral("COM7"), QStringLiteral("flock"), pid));
    // Refused, it leaves no lock file of its own behind.
    QVERIFY(!QFileInfo::exists(Link::serialPortLockFile(device, Link::serialPortLockDirectories())));
    // Once the holder has gone, the port opens.
    QVERIFY2(connection.open(&message), qPrintable(message));
}

void TestOpenFailure::lockFileNameLength_data()
{
    QTest::addColumn<int>("nameBytes");
    QTest::addColumn<bool>("tooLong");
    // Qt Serial Port's lock file is "LCK.." and the path with "/" as "_"; a file name holds
    // at most 255 bytes.
    QTest::newRow("a name of 255 bytes") << 255 << false;
    QTest::newRow("a name of 256 bytes") << 256 << true;
    QTest::newRow("a name of 300 bytes") << 300 << true;
}

void TestOpenFailure::lockFileNameLength()
{
    QFETCH(int, nameBytes);
    QFETCH(bool, tooLong);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A deep path to a file that is no terminal: the lock comes before the open finds that.
    QString path = dir.path();
    const int pathBytes = nameBytes - 5;
    while (path.size() + 1 + 100 < pathBytes)
        path += QLatin1Char('/') + QString(90, QLatin1Char('d'));
    QVERIFY(QDir().mkpath(path));
    path += QLatin1Char('/') + QString(pathBytes - path.size() - 1, QLatin1Char('f'));
    QCOMPARE(path.size(), pathBytes);
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
    file.close();
    // Opened through a short link, it is the device's own path that names the lock file.
    const QString link = dir.filePath(QStringLiteral("port"));
    QVERIFY(QFile::link(path, link));

    SerialConnection connection(QStringLiteral("COM9"), link);
    QString message;
    QVERIFY(!connection.open(&message));
    const QString expected = QStringLiteral(
                                 "Cannot open COM9: its device path is too long for a lock file (the lock file's "
                                 "name would be %1 bytes, and a file name holds at most 255). Use a device with a "
                                 "shorter path.")
                                 .arg(nameBytes);
    if (tooLong)
        QCOMPARE(message, expected);
    else
        QVERIFY2(!message.contains(QLatin1String("lock")), qPrintable(message));
}

VORL_TEST_MAIN(TestOpenFailure)
#include "test_open_failure.moc"
