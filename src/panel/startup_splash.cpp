#include "panel/startup_splash.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QSplashScreen>
#include <QThread>
#include <QWindow>

namespace {

constexpr int kWidth = 340;
constexpr int kHeight = 136;
constexpr int kMargin = 12;
constexpr int kTextPointSize = 11;
// The window system shows a window within a few frames; a server that never does must not
// hold start-up for long.
constexpr int kShowTimeoutMs = 2000;

/// Holds back, while installed on the application, every timer, socket notifier and input
/// event that is not for the splash, and notes when the splash gets painted.
class SplashOnly : public QObject
{
public:
    explicit SplashOnly(QSplashScreen* splash) : splash_(splash) { qApp->installEventFilter(this); }
    ~SplashOnly() override { qApp->removeEventFilter(this); }

    bool painted() const { return painted_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const bool forSplash = watched == splash_ || watched == splash_->windowHandle();
        if (forSplash && event->type() == QEvent::Paint)
            painted_ = true;
        switch (event->type()) {
        case QEvent::Timer:
        case QEvent::SockAct:
        case QEvent::SockClose:
            // Delivered again later: a timer fires again, a notifier's file stays ready.
            return !forSplash;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::Wheel:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::ContextMenu:
            // A click would hide the splash (QSplashScreen's own rule) while start-up goes on.
            return true;
        default:
            return false;
        }
    }

private:
    QSplashScreen* splash_;
    bool painted_ = false;
};

} // namespace

/// Watches the shown splash for the operator's wish to stop: a close or Esc. Every other key
/// and click on it is dropped.
class SplashDismissal : public QObject
{
public:
    explicit SplashDismissal(QSplashScreen* splash) : splash_(splash) { splash->installEventFilter(this); }

    bool dismissed() const { return dismissed_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != splash_)
            return false;
        switch (event->type()) {
        case QEvent::Close:
            dismissed_ = true;
            return false;
        case QEvent::KeyPress:
            if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
                dismissed_ = true;
            return true;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyRelease:
            return true;
        default:
            return false;
        }
    }

private:
    QSplashScreen* splash_;
    bool dismissed_ = false;
};

namespace {

QPixmap splashPixmap(const QString& logoPath, const QString& text)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    const qreal ratio = screen ? screen->devicePixelRatio() : 1.0;
    QPixmap pixmap(QSize(kWidth, kHeight) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    const QPalette palette = QApplication::palette();
    pixmap.fill(palette.color(QPalette::Window));

    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setPen(palette.color(QPalette::Mid));
    painter.drawRect(QRect(0, 0, kWidth - 1, kHeight - 1));
    const QPixmap logo(logoPath);
    if (!logo.isNull()) {
        const QSize size = logo.size().scaled(kWidth - 2 * kMargin, kHeight - 3 * kMargin - 20, Qt::KeepAspectRatio);
        painter.drawPixmap(QRect(QPoint((kWidth - size.width()) / 2, kMargin), size), logo);
    }
    QFont font = QApplication::font();
    font.setPointSize(kTextPointSize);
    painter.setFont(font);
    painter.setPen(palette.color(QPalette::WindowText));
    const QFontMetrics metrics(font);
    const QRect line(kMargin, kHeight - kMargin - metrics.height(), kWidth - 2 * kMargin, metrics.height());
    // A long device path keeps both ends: "/dev/serial/by-id/usb-…-port0".
    painter.drawText(line, Qt::AlignCenter, metrics.elidedText(text, Qt::ElideMiddle, line.width()));
    return pixmap;
}

} // namespace

StartupSplash::StartupSplash(const QString& logoPath, const QString& port) : logoPath_(logoPath), port_(port)
{
    started_.start();
}

void StartupSplash::showWhenDue()
{
    if (!splash_ && started_.elapsed() >= kShowAfter.count())
        show();
}

void StartupSplash::show()
{
    const QString text = message(port_);
    splash_ = std::make_unique<QSplashScreen>(splashPixmap(logoPath_, text));
    splash_->setObjectName(QStringLiteral("startupSplash"));
    splash_->setWindowTitle(text);
    // A sign of life only: the keyboard stays where it was, and goes to the window after it.
    splash_->setAttribute(Qt::WA_ShowWithoutActivating);
    watch_ = std::make_unique<SplashDismissal>(splash_.get());
    // Not showMessage() or QSplashScreen::repaint(): both run every pending event.
    const SplashOnly only(splash_.get());
    splash_->show();
    const QDeadlineTimer deadline(kShowTimeoutMs);
    const auto flags = QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers;
    while (!only.painted() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(flags);
        if (!only.painted())
            QThread::msleep(2);
    }
    // Once more: the painted frame goes out to the window system.
    QCoreApplication::processEvents(flags);
}

StartupSplash::~StartupSplash()
{
    // Taken away by the program, not dismissed by the operator.
    watch_.reset();
    if (splash_)
        splash_->close();
}

QWidget* StartupSplash::widget() const
{
    return splash_.get();
}

bool StartupSplash::dismissed() const
{
    return watch_ && watch_->dismissed();
}

QString StartupSplash::message(const QString& port)
{
    return QStringLiteral("Reading the unit on %1%2").arg(port, QChar(0x2026));
}
