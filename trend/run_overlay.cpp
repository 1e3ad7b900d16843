/*
 * Helpers for laying several recordings over one set of charts: a shade of a line's colour per
 * file, a laser label and a start time taken from a recording's "#" lines, the time span of its
 * rows, a one-line problem report, and a legend widget. setEntries stores the entries, then asks
 * for new geometry and a repaint, so the legend's height follows its entry count.
 */
#include "trend/run_overlay.h"

#include <QMap>
#include <QPainter>
#include <QPen>

#include <algorithm>

QColor Trend::shadeOf(const QColor& colour, int index)
{
    if (index <= 0)
        return colour;
    // Darker and paler by turns, each file further from the first: same hue, so a line's
    // meaning stays its colour and the file is its shade.
    static const struct
    {
        double saturation;
        double value;
    } shades[] = {{1.0, 0.45}, {0.45, 1.0}, {1.0, 0.28}, {0.25, 0.95}, {0.7, 0.65}, {1.0, 0.15}, {0.12, 0.8}};
    // Index 1 takes the first shade, and the seven shades repeat after that; for example, index 9
    // gives (9 - 1) % 7 = 1, which is {0.45, 1.0}.
    const auto& shade = shades[(index - 1) % int(sizeof shades / sizeof shades[0])];
    const QColor hsv = colour.toHsv();
    // Qt 5 gives qreal, Qt 6 float; a grey's hue is -1.
    const double hue = std::max(0.0, double(hsv.hueF()));
    // Saturation is scaled and capped at 1, while the value is replaced outright, so every file at
    // one index shares the same brightness.
    const double saturation = std::min(1.0, double(hsv.saturationF()) * shade.saturation);
    return QColor::fromHsvF(hue, saturation, shade.value);
}

QString Trend::laserOf(const QStringList& comments)
{
    QMap<QString, QString> identity;
    for (const QString& comment : comments) {
        const int colon = int(comment.indexOf(QLatin1String(": ")));
        // Only the first line for each key counts, and a colon at position 0 gives no key.
        if (colon > 0 && !identity.contains(comment.left(colon)))
            identity.insert(comment.left(colon), comment.mid(colon + 2));
    }
    if (!identity.contains(QStringLiteral("laser_serial")))
        return QString();
    // simplified() removes the double space left when laser_model is absent, so "laser  S1"
    // becomes "laser S1".
    return QStringLiteral("laser %1 %2")
        .arg(identity.value(QStringLiteral("laser_model")), identity.value(QStringLiteral("laser_serial")))
        .simplified();
}

qint64 Trend::startOf(const RecordingParser& parser)
{
    for (const QString& comment : parser.comments()) {
        if (!comment.startsWith(QLatin1String("started: ")))
            continue;
        const QByteArray text = comment.mid(9).trimmed().toLatin1();
        qint64 ms = 0;
        if (parseRowTime(text.constData(), text.constData() + text.size(), &ms))
            return ms;
        // Only the first "started:" line is tried; when its time does not parse, the first row's
        // time is used instead.
        break;
    }
    return parser.data().rows() > 0 ? parser.data().timeMs.front() : 0;
}

std::pair<qint64, qint64> Trend::extentOf(const RecordingData& data)
{
    if (data.rows() == 0)
        return {0, 0};
    qint64 first = data.timeMs.front();
    qint64 last = data.timeMs.front();
    // Each stretch rises in time, so only its first and last rows are compared; a clock set back
    // can make a later stretch start earlier.
    for (std::size_t segment = 0; segment < data.segmentStarts.size(); ++segment) {
        const std::size_t start = data.segmentStarts[segment];
        const std::size_t stop
            = segment + 1 < data.segmentStarts.size() ? data.segmentStarts[segment + 1] : data.rows();
        first = std::min(first, data.timeMs[start]);
        last = std::max(last, data.timeMs[stop - 1]);
    }
    return {first, last};
}

QString Trend::problemOf(const QString& path, const QString& fileProblem, const RecordingParser& parser)
{
    if (!fileProblem.isEmpty())
        return QStringLiteral("%1: %2").arg(path, fileProblem);
    if (parser.failed())
        return QStringLiteral("%1: %2").arg(path, parser.error());
    if (parser.skippedRows() > 0) {
        // For example, 3 skipped rows give the first row's problem followed by ", and 2 more like
        // it".
        const qint64 more = parser.skippedRows() - 1;
        return QStringLiteral("%1: %2; the row is left out%3")
            .arg(path, parser.rowProblem(), more > 0 ? QStringLiteral(", and %1 more like it").arg(more) : QString());
    }
    return QString();
}

RunLegend::RunLegend(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("runLegend"));
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void RunLegend::setEntries(const QVector<Entry>& entries)
{
    entries_ = entries;
    updateGeometry();
    update();
}

QSize RunLegend::sizeHint() const
{
    // Each entry is the font height plus 2 px tall, with 2 px more in all; the width is ignored by
    // the size policy.
    return {200, int(entries_.size()) * (fontMetrics().height() + 2) + 2};
}

void RunLegend::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const int line = fontMetrics().height() + 2;
    for (int row = 0; row < entries_.size(); ++row) {
        const Entry& entry = entries_.at(row);
        const double middle = row * line + 1 + line / 2.0;
        double x = 4;
        for (const QColor& colour : entry.colours) {
            painter.setPen(QPen(colour, 4));
            painter.drawLine(QPointF(x, middle), QPointF(x + 14, middle));
            // Each swatch is 14 px wide with a 4 px gap, and the text starts 4 px after the last
            // swatch.
            x += 18;
        }
        painter.setPen(palette().color(QPalette::WindowText));
        // A file's name and its laser are shown as they are: plain text.
        painter.drawText(QRectF(x + 4, row * line + 1, width() - x - 4, line), Qt::AlignLeft | Qt::AlignVCenter,
                         entry.text);
    }
}
