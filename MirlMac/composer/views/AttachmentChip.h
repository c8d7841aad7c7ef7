#pragma once
#include "model/AttachedFile.h"

#include <QImage>
#include <QPixmap>
#include <QList>
#include <QWidget>
#include <functional>

class IconButton;

// One staged file above the composer: a thumbnail (an image) or a symbol, the
// file's display path, its size, and a small button that unstages it. The
// tooltip tells how the file travels with the message.
class AttachmentChip : public QWidget
{
    Q_OBJECT
public:
    static constexpr double kTile = 36;
    static constexpr double kTileRadius = 8;
    static constexpr double kPadLeading = 4;
    static constexpr double kPadTrailing = 8;
    static constexpr double kPadVertical = 4;
    static constexpr double kSpacing = 8;
    static constexpr double kLineSpacing = 1;
    static constexpr double kRemoveSide = 18;
    static constexpr double kTileSymbolSize = 14;
    static constexpr double kTitleSize = 12;
    static constexpr double kSizeLineSize = 10;
    // The widest a chip's text column gets: a longer display path is
    // middle-elided, so its folder start, its file name and the chip's
    // remove button stay in view.
    static constexpr double kMaxTextWidth = 200;

    explicit AttachmentChip(const AttachedFile &file, QWidget *parent = nullptr);

    const AttachedFile &file() const { return m_file; }
    // The thumbnail drawn, or a null image when the symbol is drawn instead.
    const QImage &thumbnail() const { return m_thumbnail; }
    // "photo" for an image that failed to load, else "doc.text"; empty with a thumbnail.
    QString tileSymbol() const;
    QString sizeLine() const;
    IconButton *removeButton() const { return m_remove; }

    QSize sizeHint() const override;

Q_SIGNALS:
    void removeRequested(const QUuid &attachmentID);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    AttachedFile m_file;
    QImage m_thumbnail;
    IconButton *m_remove = nullptr;
};

// The horizontal strip of attachment chips: one row, spacing 8, that scrolls
// sideways (wheel or trackpad) when it is wider than the card; no scroll bar.
// An edge past which more chips lie fades out, so the hidden ones show that
// they are there; a chip whose remove button takes the keyboard focus is
// scrolled into view, so Tab reaches every chip.
class AttachmentStrip : public QWidget
{
    Q_OBJECT
public:
    static constexpr double kChipSpacing = 8;
    static constexpr int kFadeWidth = 28;

    explicit AttachmentStrip(QWidget *parent = nullptr);

    // Rebuilds the chips when the list differs from the one shown.
    void setAttachments(const QList<AttachedFile> &files);
    const QList<AttachedFile> &attachments() const { return m_files; }
    QList<AttachmentChip *> chips() const { return m_chips; }
    int scrollOffset() const { return m_offset; }
    int contentWidth() const;
    // Scrolls so the chip lies whole inside the strip.
    void ensureChipVisible(const AttachmentChip *chip);
    // Whether chips lie beyond the leading or the trailing edge now.
    bool moreBefore() const { return m_offset > 0; }
    bool moreAfter() const { return m_offset < contentWidth() - width(); }

    // What the strip lies on, in its parent's coordinates: the fades paint
    // it over the chips they hide. Without it the edges do not fade.
    void setUnderlay(std::function<QPixmap()> underlay);

    QSize sizeHint() const override;

Q_SIGNALS:
    void removeRequested(const QUuid &attachmentID);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    class EdgeFade;
    void relayout();
    void scrollTo(int offset);
    int chipWidth(const AttachmentChip *chip) const;

    QList<AttachedFile> m_files;
    QList<AttachmentChip *> m_chips;
    int m_offset = 0;
    std::function<QPixmap()> m_underlay;
    EdgeFade *m_fadeLeading = nullptr;
    EdgeFade *m_fadeTrailing = nullptr;
};
