// Lists the machine's serial ports that the shipped panel would take for the unit, so that
// tests which start the shipped panel can stay away from a real one.
// Exit status: 0 when there is none, 1 when there are (one name a line on standard output).
#include "port_catalogue.h"
#include "system_port_catalogue.h"

#include <cstdio>

int main()
{
    const QStringList candidates = candidatePorts(SystemPortCatalogue());
    for (const QString& name : candidates)
        std::printf("%s\n", qPrintable(name));
    return candidates.isEmpty() ? 0 : 1;
}
