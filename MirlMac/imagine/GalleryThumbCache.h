#pragma once
#include <QFuture>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPromise>
#include <QString>
#include <list>
#include <memory>
#include <vector>

class QThreadPool;

// Downscaled pictures of library files (stills and video posters), kept in
// memory so that no view decodes a full-size file on the main thread and no
// file is decoded twice at one size at the same time. Lookups and stores run
// on the main thread; the decode itself runs on a thread pool, reading only
// the pixels it needs (scaled decoding), and its result comes back to the
// main thread.
//
// A request is keyed by the file's path, the requested size and the file's
// modification time, so a rewritten file is decoded afresh.
class GalleryThumbCache : public QObject
{
    Q_OBJECT
public:
    static constexpr int maxEntries = 120;
    static constexpr qint64 maxCost = 48LL * 1024 * 1024; // bytes of four-byte pixels
    // Smaller requests are decoded at this size.
    static constexpr int minDecodePixels = 64;

    // `pool`: where decodes run; the global pool when null.
    explicit GalleryThumbCache(QThreadPool *pool = nullptr, QObject *parent = nullptr);
    ~GalleryThumbCache() override;

    // The app-wide cache.
    static GalleryThumbCache &shared();

    // The picture of the file with its longer side at most `maxPixel`
    // (decoded at no less than 64), from the cache or decoded; a null image
    // when the file cannot be read as an image. Requests for one key while
    // its decode runs share that decode. The future finishes on the main
    // thread; continue it with `.then(context, …)`.
    QFuture<QImage> image(const QString &path, double maxPixel);
    // The cached picture for the same key, without decoding; null on a miss.
    QImage cachedImage(const QString &path, double maxPixel);
    // Forgets every cached picture, and the decodes under way for paths that
    // begin with `path`; those decodes still finish for their callers.
    void invalidate(const QString &path);

    int count() const { return int(m_entries.size()); }
    qint64 totalCost() const { return m_totalCost; }
    // How many decodes were started, for the benchmarks and the tests.
    int decodesStarted() const { return m_decodesStarted; }

    static QString key(const QString &path, double maxPixel);
    // The decode itself; safe on any thread.
    static QImage decodeThumbnail(const QString &path, double maxPixel);
    static qint64 cost(const QImage &image);

private:
    struct Entry
    {
        QImage image;
        qint64 cost = 0;
        std::list<QString>::iterator use;
    };
    // Everyone waiting for one decode; each caller has a future of its own.
    using Waiters = std::vector<std::shared_ptr<QPromise<QImage>>>;
    struct Pending
    {
        std::shared_ptr<Waiters> waiters;
        quint64 ticket = 0;
    };
    static QFuture<QImage> join(Waiters &waiters);
    void insert(const QString &key, const QImage &image);
    void removeEntry(QHash<QString, Entry>::iterator it);

    QThreadPool *m_pool;
    QHash<QString, Entry> m_entries;
    std::list<QString> m_uses; // least recently used first
    qint64 m_totalCost = 0;
    QHash<QString, Pending> m_inflight;
    quint64 m_nextTicket = 0;
    int m_decodesStarted = 0;
};
