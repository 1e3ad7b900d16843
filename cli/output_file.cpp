/*
 * Tells whether writing to a path would overwrite an existing regular file, and words the refusal
 * shown then.
 */
#include "cli/output_file.h"

#include <QFileInfo>

bool Cli::wouldDestroy(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() && info.isFile();
}

QString Cli::existsMessage(const QString& path)
{
    return QStringLiteral(
               "%1 exists; nothing was recorded. Add --append to record after its rows, "
               "or --force to replace it")
        .arg(path);
}
