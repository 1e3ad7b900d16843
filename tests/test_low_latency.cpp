// The low-latency flag a connection asks of the tty driver, against a stand-in for a USB
// serial driver: this executable answers TIOCGSERIAL and TIOCSSERIAL itself for the test's
// pseudo-terminal, as ftdi_sio answers for an adapter, and passes every other ioctl on.
#include "link/serial_connection.h"
#include "support/test_main.h"
#include "support/transcript.h"

#include <cerrno>
#include <cstdarg>
#include <string>

#include <dlfcn.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

/// The stand-in driver: one port's serial flags, and the errors it answers with.
struct FakeDriver
{
    std::string device; ///< the port it answers for; empty: none
    int flags = 0;
    int readError = 0;  ///< errno for TIOCGSERIAL, 0 to answer
    int writeError = 0; ///< errno for TIOCSSERIAL, 0 to take the new flags
    int writes = 0;     ///< TIOCSSERIAL calls seen
};

FakeDriver g_driver;

bool isDriversPort(int fd)
{
    if (g_driver.device.empty())
        return false;
    char target[256];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    return n > 0 && std::string(target, std::size_t(n)) == g_driver.device;
}

int answerSerialSettings(unsigned long request, serial_struct* settings)
{
    if (request == TIOCGSERIAL) {
        if (g_driver.readError != 0) {
            errno = g_driver.readError;
            return -1;
        }
        *settings = serial_struct{};
        settings->flags = g_driver.flags;
        return 0;
    }
    ++g_driver.writes;
    if (g_driver.writeError != 0) {
        errno = g_driver.writeError;
        return -1;
    }
    g_driver.flags = settings->flags;
    return 0;
}

} // namespace

// Takes the place of the C library's ioctl for the whole process.
extern "C" int ioctl(int fd, unsigned long request, ...) noexcept
{
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    if ((request == TIOCGSERIAL || request == TIOCSSERIAL) && isDriversPort(fd))
        return answerSerialSettings(request, static_cast<serial_struct*>(argument));
    using Ioctl = int (*)(int, unsigned long, ...);
    static const auto next = reinterpret_cast<Ioctl>(::dlsym(RTLD_NEXT, "ioctl"));
    return next(fd, request, argument);
}

class TestLowLatency : public QObject
{
    Q_OBJECT

private slots:
    void flagAcrossOpenAndClose_data();
    void flagAcrossOpenAndClose();
};

void TestLowLatency::flagAcrossOpenAndClose_data()
{
    QTest::addColumn<int>("initialFlags");
    QTest::addColumn<int>("readError");
    QTest::addColumn<int>("writeError");
    QTest::addColumn<bool>("destroyed"); ///< closed by destroying the connection, not close()
    QTest::addColumn<int>("flagsWhileOpen");
    QTest::addColumn<int>("flagsAfterClose");
    QTest::addColumn<int>("writes");

    const int other = ASYNC_SKIP_TEST | ASYNC_CALLOUT_NOHUP; // must come back as they were
    const int low = ASYNC_LOW_LATENCY;
    QTest::newRow("off: set while open, cleared by close()") << other << 0 << 0 << false << (other | low) << other << 2;
    QTest::newRow("off: set while open, cleared when destroyed")
        << other << 0 << 0 << true << (other | low) << other << 2;
    QTest::newRow("already on: left on") << (other | low) << 0 << 0 << false << (other | low) << (other | low) << 0;
    QTest::newRow("no serial settings (ENOTTY)") << other << ENOTTY << 0 << false << other << other << 0;
    QTest::newRow("driver refuses (EPERM)") << other << 0 << EPERM << false << other << other << 1;
    QTest::newRow("driver refuses (EINVAL)") << other << 0 << EINVAL << true << other << other << 1;
}

void TestLowLatency::flagAcrossOpenAndClose()
{
    QFETCH(int, initialFlags);
    QFETCH(int, readError);
    QFETCH(int, writeError);
    QFETCH(bool, destroyed);
    QFETCH(int, flagsWhileOpen);
    QFETCH(int, flagsAfterClose);
    QFETCH(int, writes);

    Transcript unit({says("FIRM?", "FW 3.12"), says("PLST?", "OFF")});
    g_driver = {unit.devicePath().toStdString(), initialFlags, readError, writeError, 0};
    auto connection = std::make_unique<SerialConnection>(QStringLiteral("COM7"), unit.devicePath());
    QString error;
    QVERIFY2(connection->open(&error), qPrintable(error));
    QCOMPARE(g_driver.flags, flagsWhileOpen);
    // Whatever the driver answered, the port works as before.
    QCOMPARE(connection->exchange(QStringLiteral("FIRM?")).reply, QStringLiteral("FW 3.12\r\n"));
    QCOMPARE(connection->exchange(QStringLiteral("PLST?")).reply, QStringLiteral("OFF\r\n"));

    if (destroyed) {
        connection.reset();
    } else {
        connection->close();
        QVERIFY(!connection->isOpen());
    }
    QCOMPARE(g_driver.flags, flagsAfterClose);
    QCOMPARE(g_driver.writes, writes);
    QCOMPARE(unit.problems(), QStringList());
    g_driver = {};
}

VORL_TEST_MAIN(TestLowLatency)
#include "test_low_latency.moc"
