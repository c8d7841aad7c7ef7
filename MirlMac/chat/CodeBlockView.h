#pragma once
#include <QAbstractButton>
#include <QTextLayout>
#include <QWidget>
#include <memory>
#include <optional>

class CodeCopyButton;

// One fenced code block of a message: a rounded card with a header bar that
// names the language and offers a copy button, over the code in a monospaced,
// wrapping text that grows to fit every line (it never scrolls). The copy
// button is left out while the message is still streaming. The code's layout
// is cached per width, so a paint only draws.
class CodeBlockView : public QWidget
{
    Q_OBJECT
public:
    // How long "Copied" shows after a click, in milliseconds.
    static constexpr int kCopiedResetMs = 1200;

    explicit CodeBlockView(QWidget *parent = nullptr);

    std::optional<QString> language() const { return m_language; }
    QString code() const { return m_code; }
    bool isLiveStream() const { return m_liveStream; }
    // Sets what the card shows; unchanged values cost nothing.
    void setBlock(const std::optional<QString> &language, const QString &code, bool liveStream);

    // The header's label before its upper-case transform: the language, or
    // "code" when there is none or it is empty.
    QString label() const;
    // Whether the copy button shows its confirmation.
    bool isCopied() const { return m_copied; }
    // The copy button; hidden while the message streams.
    QAbstractButton *copyButton() const;
    // Puts the exact code on the clipboard and shows "Copied" for 1.2 s.
    void copy();

    // Times the code text was laid out (a new width, text or font).
    int layoutCount() const { return m_layoutCount; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Metrics;
    Metrics metrics() const;
    double headerHeight() const;
    // Lays the code out for a card of `width` unless it already is; returns
    // the card's height.
    double ensureLayout(int width) const;
    void invalidate();
    void placeButton();

    std::optional<QString> m_language;
    QString m_code;
    bool m_liveStream = false;
    bool m_copied = false;
    CodeCopyButton *m_button = nullptr;

    mutable std::unique_ptr<QTextLayout> m_layout;
    mutable int m_laidOutWidth = -1;
    mutable double m_codeHeight = 0;
    mutable int m_layoutCount = 0;
};

// The header's copy button: a plain symbol and title, "Copy" with
// "doc.on.doc", or "Copied" with "checkmark" while confirming.
class CodeCopyButton : public QAbstractButton
{
    Q_OBJECT
public:
    explicit CodeCopyButton(QWidget *parent = nullptr);
    void setCopied(bool copied);
    bool isCopied() const { return m_copied; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    bool m_copied = false;
    bool m_hovered = false;
};
