#pragma once
#include <QImage>
#include <QString>

class QWidget;

// Pictures of views for looking at: when the environment variable MIRL_SHOTS
// names a folder, `saveShot` writes `<name>.png` there (the folder is made
// when missing); when it is unset nothing is written. The name is reduced to
// letters, digits, '-', '_' and '.', so it always stays inside that folder.
// Returns the path written, or an empty string.
QString saveShot(QWidget *widget, const QString &name);
QString saveShot(const QImage &image, const QString &name);
