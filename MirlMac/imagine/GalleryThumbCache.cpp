/*
 * Serves downscaled images from a least-recently-used store bounded by entry count and byte cost.
 * A request builds its key, then takes the stored image, joins the decode already running for that
 * key, or starts one on the pool. When the decode ends, its continuation clears the in-flight
 * record, stores a good image and finishes the waiting promises. `m_entries`, `m_uses` and
 * `m_totalCost` describe one set of images and must change together; no lock guards them.
 */
#include "imagine/GalleryThumbCache.h"
#include "platform/WorkerThread.h"

#include <QFileInfo>
#include <QImageReader>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>

GalleryThumbCache::GalleryThumbCache(QThreadPool *pool, QObject *parent)
    : QObject(parent), m_pool(pool ? pool : workerPool())
{
}

GalleryThumbCache::~GalleryThumbCache() = default;

GalleryThumbCache &GalleryThumbCache::shared()
{
    // Never deleted, so no destructor runs for it at static teardown.
    static GalleryThumbCache *cache = new GalleryThumbCache();
    return *cache;
}

QString GalleryThumbCache::key(const QString &path, double maxPixel)
{
    const QDateTime modified = QFileInfo(path).fileTime(QFileDevice::FileModificationTime);
    const double seconds = modified.isValid() ? double(modified.toMSecsSinceEpoch()) / 1000.0 : 0.0;
    QString stamp = QString::number(seconds, 'g', 17);
    // Whole seconds print without a point, so 1700000000 becomes "1700000000.0" while 1.5 stays as
    // it is. A file without a modification time gets "0.0".
    if (!stamp.contains(QLatin1Char('.')) && !stamp.contains(QLatin1Char('e')))
        stamp += QStringLiteral(".0");
    return path + QLatin1Char('|') + QString::number(qint64(std::trunc(maxPixel))) + QLatin1Char('|') + stamp;
}

qint64 GalleryThumbCache::cost(const QImage &image)
{
    // A 200 x 100 image costs 80000. The product is taken in 64 bits, and a null image still costs
    // 1.
    return std::max<qint64>(1, qint64(image.width()) * image.height() * 4);
}

QImage GalleryThumbCache::decodeThumbnail(const QString &path, double maxPixel)
{
    const int limit = std::max(minDecodePixels, int(maxPixel));
    QImageReader reader(path);
    reader.setAutoTransform(true);
    QSize size = reader.size();
    if (size.isValid()) {
        // The reader reports the stored size; an orientation of 90° swaps it.
        if (reader.transformation() & QImageIOHandler::TransformationRotate90)
            size.transpose();
        if (std::max(size.width(), size.height()) > limit) {
            QSize scaled = size.scaled(limit, limit, Qt::KeepAspectRatio);
            // Integer scaling can round the short side to 0: 10000 x 4 at limit 64 gives 64 x 0,
            // raised here to 64 x 1.
            scaled = scaled.expandedTo(QSize(1, 1));
            // The reader scales before it rotates, so the size goes back to stored orientation. A
            // stored 4000 x 3000 turned by 90° at limit 512 is fitted as 384 x 512 and requested
            // as 512 x 384.
            if (reader.transformation() & QImageIOHandler::TransformationRotate90)
                scaled.transpose();
            reader.setScaledSize(scaled);
        }
    }
    QImage image = reader.read();
    if (image.isNull())
        return {};
    // A reader without scaled decoding hands back the full picture.
    if (std::max(image.width(), image.height()) > limit)
        image = image.scaled(limit, limit, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

QImage GalleryThumbCache::cachedImage(const QString &path, double maxPixel)
{
    const auto it = m_entries.find(key(path, maxPixel));
    if (it == m_entries.end())
        return {};
    // Splicing moves the node to the recently used end without invalidating `use`.
    m_uses.splice(m_uses.end(), m_uses, it->use);
    return it->image;
}

QFuture<QImage> GalleryThumbCache::join(Waiters &waiters)
{
    auto promise = std::make_shared<QPromise<QImage>>();
    promise->start();
    waiters.push_back(promise);
    return promise->future();
}

QFuture<QImage> GalleryThumbCache::image(const QString &path, double maxPixel)
{
    const QString requestKey = key(path, maxPixel);
    if (const auto hit = m_entries.find(requestKey); hit != m_entries.end()) {
        m_uses.splice(m_uses.end(), m_uses, hit->use);
        return QtFuture::makeReadyFuture(hit->image);
    }
    if (const auto running = m_inflight.find(requestKey); running != m_inflight.end())
        return join(*running->waiters);

    ++m_decodesStarted;
    const quint64 ticket = ++m_nextTicket;
    auto waiters = std::make_shared<Waiters>();
    QFuture<QImage> future = join(*waiters);
    // The record and the continuation share the waiter list, so callers that join later are
    // answered too, and dropping the record in invalidate() loses nobody.
    m_inflight.insert(requestKey, Pending{waiters, ticket});
    runThen(m_pool, this, [path, maxPixel] { return decodeThumbnail(path, maxPixel); },
        [this, requestKey, ticket, waiters](const QImage &image) {
            // An entry of the same key started after an invalidation belongs
            // to a newer decode.
            if (const auto it = m_inflight.find(requestKey); it != m_inflight.end() && it->ticket == ticket)
                m_inflight.erase(it);
            // A failed decode is not kept, so the next request tries again.
            if (!image.isNull())
                insert(requestKey, image);
            for (const auto &promise : *waiters) {
                promise->addResult(image);
                promise->finish();
            }
        });
    return future;
}

void GalleryThumbCache::insert(const QString &key, const QImage &image)
{
    if (const auto old = m_entries.find(key); old != m_entries.end())
        removeEntry(old);
    const qint64 entryCost = cost(image);
    // Checked before storing; otherwise the eviction loop below would empty the cache for an image
    // that cannot fit. Past this point the loop stops at the latest when only the new entry is
    // left.
    if (entryCost > maxCost)
        return;
    m_uses.push_back(key);
    m_entries.insert(key, Entry{image, entryCost, std::prev(m_uses.end())});
    m_totalCost += entryCost;
    // The least recently used pictures go first.
    while (m_entries.size() > maxEntries || m_totalCost > maxCost)
        removeEntry(m_entries.find(m_uses.front()));
}

void GalleryThumbCache::removeEntry(QHash<QString, Entry>::iterator it)
{
    // Cost and list position are read through `it`, so the hash entry has to go last.
    m_totalCost -= it->cost;
    m_uses.erase(it->use);
    m_entries.erase(it);
}

void GalleryThumbCache::invalidate(const QString &path)
{
    m_entries.clear();
    m_uses.clear();
    m_totalCost = 0;
    for (auto it = m_inflight.begin(); it != m_inflight.end();) {
        if (it.key().startsWith(path))
            it = m_inflight.erase(it);
        else
            ++it;
    }
}
