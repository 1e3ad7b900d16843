#pragma once

#include <QApplication>
#include <QMap>
#include <QString>

#include <memory>

/// The platform side: the application object (scaled with the screen, with the shipped font),
/// its event loop, a build settings record and the resource lookup. AppContext adds the panel.
/// Exactly one exists per process; it must be created before any widget.
class PlatformContext
{
public:
    PlatformContext(int& argc, char** argv);
    virtual ~PlatformContext();

    PlatformContext(const PlatformContext&) = delete;
    PlatformContext& operator=(const PlatformContext&) = delete;

    /// Installs the build settings record; kept for the context's own use.
    void setBuildSettings(const QMap<QString, QString>& settings);
    const QMap<QString, QString>& buildSettings() const { return buildSettings_; }

    /// Path of a bundled resource file, in the Qt resource system; empty when it is not bundled.
    QString getResource(const QString& fileName) const;

    /// Enters the event loop and returns its exit code.
    int exec();

private:
    std::unique_ptr<QApplication> app_;
    QMap<QString, QString> buildSettings_;
};
