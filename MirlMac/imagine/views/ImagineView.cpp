/*
 * Arranges the canvas, the gallery rail and the composer card on one screen and keeps them in step
 * with the store and the app's view model. Gallery requests only write the store's expanded flag;
 * followStore() sees the flip and animateRail() moves m_railShown, from which relayout() derives
 * the rail's place, its opacity and the canvas inset. The store's error and a pending delete each
 * get a window-modal dialog, tracked by a member that is cleared when it finishes. Prompt focus is
 * a flag with a signal, raised after a delay and dropped on hiding or leaving the mode.
 */
#include "imagine/views/ImagineView.h"
#include "imagine/ImagineStore.h"
#include "service/PellumbraAuth.h"
#include "session/AppViewModel.h"
#include "settings/SettingsTab.h"
#include "stage/BackgroundSettings.h"
#include "theme/MotionPreference.h"
#include "theme/Style.h"
#include "kit/AlertBox.h"
#include "kit/AppStyle.h"

#include <QGraphicsOpacityEffect>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>
#include <QVariantAnimation>
#include <cmath>

ImagineView::ImagineView(AppViewModel &app, QWidget *parent) : ImagineView(app, Environment(), parent)
{
}

// Each part the environment leaves null falls back to the shared one. A store passed in is used by
// reference and must outlive the view.
ImagineView::ImagineView(AppViewModel &app, Environment environment, QWidget *parent)
    : QWidget(parent)
    , m_app(app)
    , m_store(environment.store ? *environment.store : ImagineStore::shared())
    , m_canvas(new ImagineCanvas(m_store, environment.auth ? *environment.auth : PellumbraAuth::shared(),
                                 environment.background ? *environment.background : BackgroundSettings::shared(), this))
    , m_railSlot(new QWidget(this))
    , m_railAnimation(new QVariantAnimation(this))
    , m_stageMode(app.stageMode())
    , m_deleteFlow(m_store)
{
    setAccessibleName(QStringLiteral("Imagine"));
    m_railSlot->setObjectName(QStringLiteral("galleryRailSlot"));
    m_railSlot->hide();
    m_railAnimation->setDuration(galleryAnimationMs);
    m_railAnimation->setEasingCurve(Style::easeInOut());
    connect(m_railAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_railShown = value.toDouble();
        relayout();
    });

    connect(m_canvas, &ImagineCanvas::backgroundClicked, this, &ImagineView::closeGalleryTray);
    connect(m_canvas, &ImagineCanvas::openGalleryRequested, this, &ImagineView::openGalleryTray);
    connect(m_canvas, &ImagineCanvas::toggleGalleryRequested, this, &ImagineView::toggleGalleryTray);
    connect(m_canvas, &ImagineCanvas::deleteRequested, this, &ImagineView::requestDelete);
    connect(m_canvas, &ImagineCanvas::connectRequested, this, [this] { m_app.setShowSettings(true); });
    connect(m_canvas, &ImagineCanvas::heroBackgroundClicked, this, [this] {
        closeGalleryTray();
        // Writes the flag only the first time, so further clicks on the background do not set it
        // again.
        if (!m_store.didDismissEmptyHero())
            m_store.setDidDismissEmptyHero(true);
    });
    connect(&m_store, &ImagineStore::changed, this, &ImagineView::followStore);
    connect(&m_app, &AppViewModel::changed, this, &ImagineView::followApp);

    // Takes over the store's state without animation. m_railOpen has to match it here, or the next
    // unrelated store change would look like a flip and slide the rail.
    m_railOpen = m_store.galleryExpanded();
    m_railShown = m_railOpen ? 1 : 0;
    relayout();
    // An error already in the store when the screen is made is shown as well.
    followError();
}

ImagineView::~ImagineView()
{
    // The dialogs are children; their close must not reach back into a half-gone screen.
    if (m_errorAlert)
        m_errorAlert->disconnect(this);
    if (m_deleteDialog)
        m_deleteDialog->disconnect(this);
}

// The view takes ownership. The present rail is deleted first, so the argument must be another
// widget or null, which leaves the slot empty.
void ImagineView::setGalleryRail(QWidget *rail)
{
    delete m_rail;
    m_rail = rail;
    if (rail) {
        rail->setParent(m_railSlot);
        // setParent() hides a widget, so it has to be shown again.
        rail->show();
    }
    relayout();
}

void ImagineView::setComposerCard(QWidget *card)
{
    delete m_composer;
    m_composer = card;
    if (card) {
        card->setParent(this);
        card->show();
    }
    relayout();
}

void ImagineView::setStillActionChipFactory(ImagineCanvas::ActionChipFactory factory)
{
    m_canvas->setStillActionChipFactory(std::move(factory));
}

void ImagineView::setPromptFocused(bool focused)
{
    // The signal stands for a real change; repeated calls with the same value stay silent.
    if (m_promptFocused == focused)
        return;
    m_promptFocused = focused;
    Q_EMIT promptFocusedChanged(focused);
}

// ---- Layout ----

void ImagineView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

// A placed part whose size hint moved (the composer card grows with its
// prompt) asks for a new layout.
bool ImagineView::event(QEvent *event)
{
    if (event->type() == QEvent::LayoutRequest)
        relayout();
    return QWidget::event(event);
}

// Gives the composer card its height first and the canvas what is left above it; with no card the
// canvas takes the full height. Depends on the view's size, the card's size hint and m_railShown
// alone, so it can be called at any time, also once per animation frame.
void ImagineView::relayout()
{
    int composerHeight = 0;
    if (m_composer) {
        const int cardWidth = std::max(0, width() - 2 * composerPaddingX);
        // A card that wraps its text knows its height only once the width is fixed.
        const int cardHeight = m_composer->hasHeightForWidth() ? m_composer->heightForWidth(cardWidth)
                                                               : m_composer->sizeHint().height();
        composerHeight = cardHeight + 2 * composerPaddingY;
        m_composer->setGeometry(composerPaddingX, height() - composerHeight + composerPaddingY, cardWidth, cardHeight);
    }
    const int rowHeight = std::max(0, height() - composerHeight);
    m_canvas->setGeometry(0, 0, width(), rowHeight);
    // The rail slides in from the leading edge and fades with it; the canvas
    // item moves aside with it, so the rail never covers the item.
    const int railX = int(std::round(-galleryRailWidth * (1 - m_railShown)));
    // The inset equals the part of the rail in view. With m_railShown at 0.25, three quarters of
    // the rail lie off the left edge and the canvas item moves aside by the remaining quarter of
    // its width.
    m_canvas->setLeadingInset(m_railShown > 0 ? railX + galleryRailWidth : 0);
    m_railSlot->setGeometry(railX, 0, galleryRailWidth, rowHeight);
    if (m_rail)
        m_rail->setGeometry(m_railSlot->rect());
    if (m_railShown <= 0) {
        m_railSlot->hide();
    } else {
        // The opacity effect exists only while the rail is partly shown. At full opacity it is
        // taken off, which also deletes it, so an open rail paints directly.
        auto *effect = qobject_cast<QGraphicsOpacityEffect *>(m_railSlot->graphicsEffect());
        if (m_railShown < 1) {
            if (!effect) {
                effect = new QGraphicsOpacityEffect(m_railSlot);
                m_railSlot->setGraphicsEffect(effect);
            }
            effect->setOpacity(m_railShown);
        } else if (effect) {
            m_railSlot->setGraphicsEffect(nullptr);
        }
        m_railSlot->show();
        // Rail and canvas are siblings and overlap, so the rail must be put on top.
        m_railSlot->raise();
    }
}

void ImagineView::animateRail(bool open)
{
    m_railAnimation->stop();
    // With no animation to deliver values, the end state is set and laid out here.
    if (!isVisible() || MotionPreference::shared().reduceMotion()) {
        m_railShown = open ? 1 : 0;
        relayout();
        return;
    }
    // Starts from the present position, so a toggle half-way through turns the rail round without
    // a jump.
    m_railAnimation->setStartValue(m_railShown);
    m_railAnimation->setEndValue(open ? 1.0 : 0.0);
    m_railAnimation->start();
}

// ---- Following the store and the view model ----

void ImagineView::followStore()
{
    // The cached flag tells a flip from other store changes, which would otherwise restart the
    // slide.
    if (m_store.galleryExpanded() != m_railOpen) {
        m_railOpen = m_store.galleryExpanded();
        animateRail(m_railOpen);
    }
    followError();
}

void ImagineView::followApp()
{
    const StageMode mode = m_app.stageMode();
    if (mode == m_stageMode)
        return;
    m_stageMode = mode;
    if (mode == StageMode::imagine) {
        // Not cancelled by a later switch: the block only sets the flag.
        QTimer::singleShot(focusDelayOnModeMs, this, [this] { setPromptFocused(true); });
    } else {
        setPromptFocused(false);
    }
}

void ImagineView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_app.stageMode() == StageMode::imagine)
        QTimer::singleShot(focusDelayOnShowMs, this, [this] { setPromptFocused(true); });
}

void ImagineView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    setPromptFocused(false);
}

// Brings the alert in line with the store in three cases: no error closes an open alert, a new
// error replaces the text of an open one, and an error with no alert up opens one. Repeated store
// changes therefore never stack alerts.
void ImagineView::followError()
{
    const std::optional<QString> error = m_store.errorMessage();
    if (!error) {
        if (m_errorAlert) {
            QMessageBox *alert = m_errorAlert;
            // Forgotten and disconnected before it closes, so the finished handler does not run
            // and write to the store from inside this update.
            m_errorAlert = nullptr;
            alert->disconnect(this);
            alert->close();
            alert->deleteLater();
        }
        return;
    }
    if (m_errorAlert) {
        AppStyle::setPlainTexts(*m_errorAlert, *error);
        offerSettings(m_errorAlert, ImagineScreen::errorOffersSettings(*error));
        return;
    }
    auto *alert = AlertBox::make(this, QMessageBox::Warning, QStringLiteral("Imagine"), *error);
    alert->setWindowModality(Qt::WindowModal);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *ok = alert->addButton(QStringLiteral("OK"), QMessageBox::RejectRole);
    alert->setDefaultButton(ok);
    alert->setEscapeButton(ok);
    offerSettings(alert, ImagineScreen::errorOffersSettings(*error));
    // However the alert closes, the error is gone with it.
    connect(alert, &QMessageBox::finished, this, [this, alert] {
        // The member is cleared before the store is told: the store's change leads back to
        // followError(), which must no longer find this alert. The comparison leaves a newer alert
        // alone.
        if (m_errorAlert == alert)
            m_errorAlert = nullptr;
        // Skips the write when the error is already gone, as after "Open Settings".
        if (m_store.errorMessage())
            m_store.setErrorMessage(std::nullopt);
    });
    m_errorAlert = alert;
    alert->open();
}

void ImagineView::offerSettings(QMessageBox *alert, bool offered)
{
    // The button follows the alert's text: a new error text may bring it or take it.
    QPushButton *settings = alert->findChild<QPushButton *>(QStringLiteral("openSettings"));
    if (offered && !settings) {
        settings = alert->addButton(QStringLiteral("Open Settings"), QMessageBox::AcceptRole);
        settings->setObjectName(QStringLiteral("openSettings"));
        connect(settings, &QPushButton::clicked, this, [this] {
            m_store.setErrorMessage(std::nullopt);
            openSettings();
        });
    } else if (!offered && settings) {
        // removeButton() only takes the button out of the box; deleting it stays with the caller.
        alert->removeButton(settings);
        delete settings;
    }
}

void ImagineView::openSettings()
{
    // The tab is chosen before the settings are shown, so they open on it.
    m_app.setSettingsInitialTab(SettingsTab::account);
    m_app.setShowSettings(true);
}

// ---- Deleting ----

void ImagineView::requestDelete(const QUuid &id)
{
    // When the flow turns the request down, no dialog appears.
    if (!m_deleteFlow.requestDelete(id))
        return;
    if (m_deleteDialog) {
        // The older dialog is cut off before it closes. Its finished handler would otherwise
        // cancel the request that the flow has just accepted.
        m_deleteDialog->disconnect(this);
        m_deleteDialog->close();
    }
    const ImagineScreen::DeleteDialogText text = ImagineScreen::deleteDialogText(m_deleteFlow.pendingDeleteKind());
    auto *dialog = AlertBox::make(this, QMessageBox::Question, text.title, text.message);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *remove = dialog->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    QPushButton *cancel = dialog->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // Cancel answers to both Return and Escape, so deleting takes a deliberate choice.
    dialog->setDefaultButton(cancel);
    dialog->setEscapeButton(cancel);
    // Delete confirms; any other way out (Cancel, Escape, closing) deletes nothing.
    connect(dialog, &QMessageBox::finished, this, [this, dialog, remove] {
        if (m_deleteDialog == dialog)
            m_deleteDialog = nullptr;
        // The flow is asked before cancelling because cancelPendingDelete() may have done so
        // already and then closed the dialog.
        if (dialog->clickedButton() == remove)
            confirmPendingDelete();
        else if (m_deleteFlow.showDeleteConfirm())
            m_deleteFlow.cancel();
    });
    m_deleteDialog = dialog;
    dialog->open();
}

void ImagineView::confirmPendingDelete()
{
    m_deleteFlow.confirmPendingDelete();
}

void ImagineView::cancelPendingDelete()
{
    // The flow is cancelled first; closing the dialog then runs the finished handler, which finds
    // that state.
    m_deleteFlow.cancel();
    if (m_deleteDialog)
        m_deleteDialog->close();
}

// ---- Gallery rail ----

void ImagineView::setGalleryExpanded(bool expanded)
{
    // Writes the store and leaves the rail alone; the slide starts when followStore() hears of the
    // change.
    if (m_store.galleryExpanded() != expanded)
        m_store.setGalleryExpanded(expanded);
}

void ImagineView::openGalleryTray()
{
    setGalleryExpanded(true);
}

void ImagineView::closeGalleryTray()
{
    setGalleryExpanded(false);
}

void ImagineView::toggleGalleryTray()
{
    setGalleryExpanded(!m_store.galleryExpanded());
}

// ---- Film and drops ----

void ImagineView::film(bool armedWhenShown)
{
    if (armedWhenShown)
        m_store.makeVideo();
    else
        m_store.armVideoMode();
}

// Returns true when the drop is taken. A web link followed by two files takes the first file and
// skips the link; a drop with no local file is refused.
bool ImagineView::handleComposerReferenceDrop(const QMimeData *mime)
{
    if (!mime || !mime->hasUrls())
        return false;
    for (const QUrl &url : mime->urls()) {
        if (!url.isLocalFile())
            continue;
        // Only the first file is used; it goes on the canvas once the drop has been taken.
        const QString path = url.toLocalFile();
        // Tied to this view, so the queued call is dropped if the view is destroyed before it
        // runs.
        QMetaObject::invokeMethod(this, [this, path] { applyDroppedReference(path); }, Qt::QueuedConnection);
        return true;
    }
    return false;
}

void ImagineView::applyDroppedReference(const QString &path)
{
    // A file the store already knows is selected instead of being imported a second time.
    if (const std::optional<ImagineResult> item = m_store.itemMatching(path)) {
        m_store.select(item->id);
        return;
    }
    m_store.importImage(path);
}
