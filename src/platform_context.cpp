/*
 * Owns the QApplication, registers the compiled-in resources, resolves resource paths and runs the
 * event loop.
 */
#include "platform_context.h"

#include <QFile>

static void initResources()
{
    // The resources live in a static library; without this their registration is dropped.
    Q_INIT_RESOURCE(resources);
}

PlatformContext::PlatformContext(int& argc, char** argv)
    : app_(std::make_unique<QApplication>(argc, argv))
{
    initResources();
}

PlatformContext::~PlatformContext() = default;

void PlatformContext::setBuildSettings(const QMap<QString, QString>& settings)
{
    buildSettings_ = settings;
}

QString PlatformContext::getResource(const QString& fileName) const
{
    const QString path = QStringLiteral(":/") + fileName;
    // A missing resource gives an empty string that callers can test for: "logo.png" becomes
    // ":/logo.png" only if that file is present.
    return QFile::exists(path) ? path : QString();
}

int PlatformContext::exec()
{
    return app_->exec();
}
