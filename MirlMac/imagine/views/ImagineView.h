#pragma once
#include "imagine/views/ImagineCanvas.h"
#include "imagine/ImagineScreenRules.h"
#include "session/StageMode.h"

#include <QMessageBox>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QUuid>
#include <QWidget>
#include <optional>

class AppViewModel;
class BackgroundSettings;
class ImagineStore;
class PellumbraAuth;

class QMimeData;
class QVariantAnimation;

// The Imagine screen, shown in place of the chat while the window's stage
// mode is Imagine (the window only hides it, so its state lasts as long as
// the window). From back to front: the canvas filling the upper row, the
// gallery rail sliding in over the canvas's leading side while the gallery is
// open, and the composer card below. The screen gives the prompt field the
// keyboard focus when it comes into view, shows the store's errors in an
// alert (with the way to Settings when the error is about the API key) and
// asks before a delete where the store wants a question.
class ImagineView : public QWidget
{
    Q_OBJECT
public:
    // What the screen reads; each empty field takes the app's shared one.
    struct Environment
    {
        ImagineStore *store = nullptr;          // ImagineStore::shared()
        PellumbraAuth *auth = nullptr;          // PellumbraAuth::shared()
        BackgroundSettings *background = nullptr; // BackgroundSettings::shared()
    };

    static constexpr int galleryRailWidth = 220;
    static constexpr int composerPaddingX = 28;
    static constexpr int composerPaddingY = 16;
    // Opening and closing the gallery rail, and the delays before the prompt takes the focus.
    static constexpr int galleryAnimationMs = 200;
    static constexpr int focusDelayOnShowMs = 150;
    static constexpr int focusDelayOnModeMs = 50;

    explicit ImagineView(AppViewModel &app, QWidget *parent = nullptr);
    ImagineView(AppViewModel &app, Environment environment, QWidget *parent = nullptr);
    ~ImagineView() override;

    ImagineStore &store() const { return m_store; }
    AppViewModel &app() const { return m_app; }
    ImagineCanvas *canvas() const { return m_canvas; }
    BackgroundSettings &background() const { return m_canvas->background(); }

    // The places of the gallery rail and the composer card. The screen takes
    // ownership; null empties the place.
    void setGalleryRail(QWidget *rail);
    void setComposerCard(QWidget *card);
    QWidget *galleryRail() const { return m_rail; }
    QWidget *composerCard() const { return m_composer; }
    // The rail's frame over the canvas (it slides in from the leading edge).
    QWidget *galleryRailSlot() const { return m_railSlot; }
    // The still actions at the end of the canvas caption.
    void setStillActionChipFactory(ImagineCanvas::ActionChipFactory factory);

    // The keyboard focus of the prompt field: the composer card follows it.
    bool promptFocused() const { return m_promptFocused; }
    void setPromptFocused(bool focused);

    // ---- Screen actions ----
    // Asks before a delete where the store wants a question; deletes at once otherwise.
    void requestDelete(const QUuid &id);
    // The dialog's Delete and Cancel.
    void confirmPendingDelete();
    void cancelPendingDelete();
    const ImagineScreen::DeleteFlow &deleteFlow() const { return m_deleteFlow; }
    void openGalleryTray();
    void closeGalleryTray();
    void toggleGalleryTray();
    // The film button: starts the clip when video mode was armed when the
    // button was last drawn, else arms video mode.
    void film(bool armedWhenShown);
    // A drop on the composer card: the first file of the drop goes on the
    // canvas, later; false when the drop holds no file.
    bool handleComposerReferenceDrop(const QMimeData *mime);
    // The gallery item that stands for the file goes on the canvas; any other
    // file is imported into the gallery first.
    void applyDroppedReference(const QString &path);
    // Opens the Settings window on its Account tab.
    void openSettings();

    // The alert of the store's error and the delete question, while shown.
    QMessageBox *errorAlert() const { return m_errorAlert; }
    QMessageBox *deleteDialog() const { return m_deleteDialog; }

    // The short model label and the picture size of the canvas.
    static QString modelMark(const QString &modelId) { return ImagineScreen::modelMark(modelId); }
    static std::optional<QSize> imagePixelSize(const QString &path) { return ImagineScreen::imagePixelSize(path); }

Q_SIGNALS:
    void promptFocusedChanged(bool focused);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    // Adds or removes the error alert's "Open Settings" button.
    void offerSettings(QMessageBox *alert, bool offered);
    void followStore();
    void followApp();
    void followError();
    void relayout();
    void animateRail(bool open);
    void setGalleryExpanded(bool expanded);

    AppViewModel &m_app;
    ImagineStore &m_store;
    ImagineCanvas *m_canvas;
    QWidget *m_railSlot;
    QPointer<QWidget> m_rail;
    QPointer<QWidget> m_composer;
    QVariantAnimation *m_railAnimation;
    double m_railShown = 0; // 0 closed … 1 open
    bool m_railOpen = false;
    bool m_promptFocused = false;
    StageMode m_stageMode;
    ImagineScreen::DeleteFlow m_deleteFlow;
    QPointer<QMessageBox> m_errorAlert;
    QPointer<QMessageBox> m_deleteDialog;
};
