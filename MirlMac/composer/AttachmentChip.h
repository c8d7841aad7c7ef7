#pragma once
#include "model/AttachedFile.h"

#include <QImage>
#include <QList>
#include <QWidget>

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
class AttachmentStrip : public QWidget
{
    Q_OBJECT
public:
    static constexpr double kChipSpacing = 8;

    explicit AttachmentStrip(QWidget *parent = nullptr);

    // Rebuilds the chips when the list differs from the one shown.
    void setAttachments(const QList<AttachedFile> &files);
    const QList<AttachedFile> &attachments() const { return m_files; }
    QList<AttachmentChip *> chips() const { return m_chips; }
    int scrollOffset() const { return m_offset; }
    int contentWidth() const;

    QSize sizeHint() const override;

Q_SIGNALS:
    void removeRequested(const QUuid &attachmentID);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    void relayout();

    QList<AttachedFile> m_files;
    QList<AttachmentChip *> m_chips;
    int m_offset = 0;
};
