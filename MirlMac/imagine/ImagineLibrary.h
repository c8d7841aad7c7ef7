#pragma once
#include "imagine/ImagineTypes.h"

#include <QByteArray>
#include <QList>
#include <QString>

class Clock;

// Where the Imagine library keeps its files, and the few file operations the
// generation jobs need: the gallery folder (<studio data>/Imagine) for
// stills, the video folder (the user's videos folder + "Pellumbra Video")
// for clips and their posters, whole-file writes, the gallery list and the
// event log. Each folder is created when it is asked for.
//
// The gallery index file and its loading are kept by the library store that
// builds on this; until then `saveIndex` only remembers the list it was given.
class ImagineLibrary
{
public:
    explicit ImagineLibrary(const Clock *clock = nullptr);
    virtual ~ImagineLibrary();
    ImagineLibrary(const ImagineLibrary &) = delete;
    ImagineLibrary &operator=(const ImagineLibrary &) = delete;

    QString galleryDir() const;
    QString videoDir() const;
    // The gallery folder + "events.log".
    QString eventLogPath() const;

    // Writes `bytes` whole to `path`, replacing a file there only once the
    // new one is complete. Throws `SimpleError` with the reason.
    virtual void writeFile(const QString &path, const QByteArray &bytes);
    // Copies `from` to `to`, replacing `to`; false when it failed.
    bool copyFile(const QString &from, const QString &to);

    // Records the gallery, newest first, after each change of it.
    virtual void saveIndex(const QList<ImagineResult> &items);
    QList<ImagineResult> savedIndex() const { return m_saved; }

    // Appends "<UTC time>  <message>" as one line to the event log; a
    // failure is not reported.
    virtual void logEvent(const QString &message);

private:
    const Clock &m_clock;
    QList<ImagineResult> m_saved;
};
