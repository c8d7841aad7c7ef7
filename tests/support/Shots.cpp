/*
 * Saves widgets or images as PNG files: the widget overload grabs an image and passes it to the
 * image overload, which cleans the name and writes the file.
 */
#include "Shots.h"

#include <QDir>
#include <QWidget>

QString saveShot(const QImage &image, const QString &name)
{
    const QString folder = qEnvironmentVariable("MIRL_SHOTS");
    if (folder.isEmpty() || image.isNull())
        return {};
    QString file;
    for (const QChar c : name)
        file += (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_') || c == QLatin1Char('.')) ? c : QLatin1Char('_');
    // Runs after the replacement above: "../a" has become ".._a" and ends as "_a".
    while (file.startsWith(QLatin1Char('.')))
        file.remove(0, 1);
    if (file.isEmpty())
        file = QStringLiteral("shot");
    if (!file.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive))
        file += QStringLiteral(".png");
    if (!QDir().mkpath(folder))
        return {};
    const QString path = QDir(folder).filePath(file);
    return image.save(path, "PNG") ? path : QString();
}

QString saveShot(QWidget *widget, const QString &name)
{
    return widget ? saveShot(widget->grab().toImage(), name) : QString();
}
