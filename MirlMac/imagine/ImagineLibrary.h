#pragma once
#include "imagine/ImagineTypes.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

class Clock;

// Where the Imagine library keeps its files, and the file work behind the
// store: the gallery folder (<studio data>/Imagine) for stills, the index
// file index.json and the event log events.log; the video folder (the
// user's videos folder + "Pellumbra Video") for clips and their posters; and
// a symbolic link "Video" in the gallery folder that points at the video
// folder, where an older layout kept its clips. Each folder is created when
// it is asked for; a folder that cannot be made is still named, and the
// file work in it fails later.
class ImagineLibrary
{
public:
    explicit ImagineLibrary(const Clock *clock = nullptr);
    virtual ~ImagineLibrary();
    ImagineLibrary(const ImagineLibrary &) = delete;
    ImagineLibrary &operator=(const ImagineLibrary &) = delete;

    // Seconds between 1970-01-01 and 2001-01-01, the origin of "createdAt".
    static constexpr qint64 referenceEpochOffset = 978307200;
    // events.log is cut back to its last `eventLogKeepCharacters` characters
    // once an append leaves it larger than `eventLogMaxBytes`.
    static constexpr qint64 eventLogMaxBytes = 65536;
    static constexpr int eventLogKeepCharacters = 32768;

    QString galleryDir() const;
    QString videoDir() const;
    // The gallery folder + "Video": never made as a folder; the library
    // turns it into a link to the video folder.
    QString legacyVideoPlace() const;
    // The gallery folder + "index.json".
    QString indexPath() const;
    // The gallery folder + "events.log".
    QString eventLogPath() const;
    // The gallery folder + "RECOVER-PROMPT-cyber-trench.txt", only ever read.
    QString promptRecoveryPath() const;

    // Writes `bytes` whole to `path`, replacing a file there only once the
    // new one is complete. Throws `SimpleError` with the reason.
    virtual void writeFile(const QString &path, const QByteArray &bytes);
    // Copies `from` to `to`, replacing `to`; false when it failed.
    bool copyFile(const QString &from, const QString &to);

    // Writes the gallery, newest first, to index.json as one compact JSON
    // array, replacing the file whole; a failure leaves the old file as it
    // was. An index that could not be read, nor moved aside, is not replaced.
    virtual void saveIndex(const QList<ImagineResult> &items);
    // The list the last `saveIndex` was given.
    QList<ImagineResult> savedIndex() const { return m_saved; }

    // What `loadIndex` found.
    struct Loaded
    {
        QList<ImagineResult> items;
        // Where an index.json that could not be decoded was moved to; empty
        // when it decoded or was missing.
        QString keptAsidePath;
        // The index could not be decoded and could not be moved aside either.
        bool unreadable = false;
    };
    // Moves videos out of the older layout, then reads index.json. Entries
    // whose file is missing are left out. An index that cannot be decoded is
    // moved aside (index.json.corrupt-<stamp>) before anything can replace
    // it, and the gallery starts empty.
    Loaded loadIndex();

    // Decodes index.json's bytes into entries with their files located;
    // nothing when the data is not a valid index as a whole.
    std::optional<QList<ImagineResult>> decodeIndex(const QByteArray &json) const;
    // The index.json bytes of `items`.
    static QByteArray encodeIndex(const QList<ImagineResult> &items);

    // Moves clips and posters from the older layout (the gallery folder and
    // its "Video" folder) into the video folder, then makes "Video" a link
    // to the video folder. Returns how many files it moved or removed and
    // logs the count when it is not 0.
    int migrateLegacyVideoLibrary();

    // The poster file of a video, from the video folder, the old "Video"
    // folder or the gallery folder, when one exists there.
    std::optional<QString> posterPath(const ImagineResult &item) const;

    // Appends "<UTC time>  <message>" as one line to the event log, and cuts
    // the log back when it grew past its bound; a failure is not reported.
    virtual void logEvent(const QString &message);

private:
    int absorb(const QString &source, bool clipsAndPostersOnly);
    void ensureLegacyVideoAlias();

    const Clock &m_clock;
    QList<ImagineResult> m_saved;
    // An index that could be neither read nor moved aside is never written over.
    bool m_indexHeld = false;
};
