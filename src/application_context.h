#pragma once

#include <QApplication>
#include <QMap>
#include <QString>

#include <memory>

/// The application object, its event loop, build settings and resource lookup.
/// Exactly one exists per process; it must be created before any widget.
class ApplicationContext
{
public:
    ApplicationContext(int& argc, char** argv);
    virtual ~ApplicationContext();

    ApplicationContext(const ApplicationContext&) = delete;
    ApplicationContext& operator=(const ApplicationContext&) = delete;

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
