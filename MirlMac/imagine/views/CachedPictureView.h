#pragma once
#include <QImage>
#include <QWidget>

class GalleryThumbCache;
class QPainter;
class QVariantAnimation;

// The shared half of the views that show a picture from the thumbnail cache:
// a cached picture shows at once; otherwise a placeholder with a spinning
// ring shows until the decode comes back. A new source keeps the old picture
// until the new result replaces it; a result for an older source is dropped.
class CachedPictureView : public QWidget
{
    Q_OBJECT
public:
    // `cache`: GalleryThumbCache::shared() when null.
    explicit CachedPictureView(GalleryThumbCache *cache = nullptr, QWidget *parent = nullptr);
    ~CachedPictureView() override;

    QImage image() const { return m_image; }
    // Whether the view waits for a decode.
    bool isLoading() const { return m_loading; }

protected:
    // Loads `path` at `decodePixels` unless `identity` is the one shown.
    void load(const QString &identity, const QString &path, double decodePixels);
    // The placeholder: `rect` filled with the skin's elevated colour, a ring
    // of `ringDiameter` spinning in its middle.
    void paintPlaceholder(QPainter &painter, const QRectF &rect, double radius, double fillOpacity,
                          double ringDiameter, double ringOpacity) const;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void setLoading(bool loading);

    GalleryThumbCache *m_cache;
    QString m_identity;
    quint64 m_generation = 0;
    QImage m_image;
    bool m_loading = false;
    QVariantAnimation *m_spin;
};
