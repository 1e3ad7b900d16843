/*
 * Turns the laser state into the indicator's red rich text, looked up through the "MainWindow"
 * translation context, and maps the unit's state word onto an indicator.
 */
#include "protocol/laser_indicator.h"

#include <QCoreApplication>

QString Protocol::indicatorText(LaserIndicator state)
{
    switch (state) {
    case LaserIndicator::Status:
        return QCoreApplication::translate(
            "MainWindow",
            "<html><head/><body><p><span style=\" color:#ff0000;\">LASER STATUS</span></p></body></html>");
    case LaserIndicator::On:
        return QCoreApplication::translate(
            "MainWindow", "<html><head/><body><p><span style=\" color:#ff0000;\">LASER ON</span></p></body></html>");
    case LaserIndicator::Off:
        return QCoreApplication::translate(
            "MainWindow", "<html><head/><body><p><span style=\" color:#ff0000;\">LASER OFF</span></p></body></html>");
    case LaserIndicator::Error:
        // Error, and any value outside the listed cases, shows LASER ERROR.
        break;
    }
    return QCoreApplication::translate(
        "MainWindow", "<html><head/><body><p><span style=\" color:#ff0000;\">LASER ERROR</span></p></body></html>");
}

LaserIndicator Protocol::indicatorForStateWord(const QString& word)
{
    // Matching is exact: "off", or "OFF" with a space or terminator left on, falls through to
    // Error.
    if (word == QLatin1String("OFF"))
        return LaserIndicator::Off;
    if (word == QLatin1String("APC") || word == QLatin1String("ACC"))
        return LaserIndicator::On;
    return LaserIndicator::Error;
}
