#pragma once

#include <QtGlobal>

#ifdef Q_OS_WIN
/// A GUI-subsystem program gets no console. When its standard error is redirected (a file, a
/// pipe) the C runtime already writes there and this changes nothing; otherwise, started from
/// a console, standard error is pointed at that console so start-up errors can be read there.
void attachStandardErrorToParentConsole();
#endif
