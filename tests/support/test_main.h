#pragma once

#include "panel/app_context.h"

#include <QDeadlineTimer>
#include <QThread>
#include <QtTest>

/// The one application context of a test process, created by VORL_TEST_MAIN.
AppContext& testContext();

/// Waits for a condition without running the event loop, so bytes stay with the driver.
template <typename Predicate> bool waitWithoutEvents(Predicate done, int timeoutMs = 5000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(1);
    }
    return true;
}

/// Like QTEST_MAIN, but the application object comes from the program's own context. The
/// locale is fixed before Qt reads it, for the test and the programs it starts: whatever the
/// caller's, texts and file names are UTF-8.
#define VORL_TEST_MAIN(TestClass)                                                                                      \
    static AppContext* g_context = nullptr;                                                                            \
    AppContext& testContext()                                                                                          \
    {                                                                                                                  \
        return *g_context;                                                                                             \
    }                                                                                                                  \
    int main(int argc, char** argv)                                                                                    \
    {                                                                                                                  \
        qputenv("LC_ALL", "C.UTF-8");                                                                                  \
        AppContext context(argc, argv);                                                                                \
        g_context = &context;                                                                                          \
        TestClass test;                                                                                                \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&test, argc, argv);                                                                        \
    }
