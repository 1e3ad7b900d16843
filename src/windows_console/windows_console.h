#pragma once

#include <QtGlobal>

#ifdef Q_OS_WIN

namespace WindowsConsole {
/// A GUI-subsystem program gets no console. A standard output or error that is redirected (a
/// file, a pipe) is left as it is: the C runtime already writes there. The others, when the
/// program was started from a console, are pointed at that console, so that start-up errors
/// and --help can be read there. Started from Explorer, nothing changes.
void attachStandardStreamsToParentConsole();
} // namespace WindowsConsole
#endif
