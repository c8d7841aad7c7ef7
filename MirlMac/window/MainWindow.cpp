#include "MainWindow.h"

#include "ContentView.h"
#include "FileTreeView.h"
#include "LaunchFrame.h"
#include "MainContent.h"
#include "SessionSplitStage.h"
#include "SidebarView.h"
#include "TitlebarControls.h"
#include "ToolLogView.h"
#include "chat/views/ChatPaneView.h"
#include "composer/views/ApprovalCard.h"
#include "composer/views/CommandPalette.h"
#include "composer/views/ComposerBar.h"
#include "composer/views/ComposerInputCard.h"
#include "composer/views/ComposerTrayRight.h"
#include "composer/views/TrayPopoverFrame.h"
#include "imagine/views/ImagineScreenParts.h"
#include "imagine/views/ImagineView.h"
#include "platform/AppPaths.h"
#include "platform/UserDefaults.h"
#include "settings/views/OnboardingSheet.h"
#include "stage/views/StageBackground.h"
#include "store/ConversationStore.h"
#include "kit/AlertBox.h"
#include "kit/AppStyle.h"
#include "kit/KeyRoute.h"
#include "kit/PromptField.h"
#include "kit/TabChain.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLayout>
#include <QMessageBox>
#include <memory>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>

namespace {

// One chat pane with its composer: the bar with its chips around the input
// card. The bar parks the card's draft per session; the caret goes back to the
// end of the draft when a tray popover closes, and a held caret comes back
// when the pane's run ends.
QWidget *makeChatPane(AppViewModel &model, std::optional<QUuid> boundSessionID, bool showsSplitChrome)
{
    auto *pane = new ChatPaneView(model, boundSessionID, showsSplitChrome);
    auto *bar = new ComposerBar(model, boundSessionID);
    auto *card = new ComposerInputCard(model, boundSessionID);
    card->setShowsSplitChrome(showsSplitChrome);
    bar->setDraftAccess({[card] { return card->draft(); }, [card](const QString &text) { card->replaceDraft(text); }});
    QObject::connect(bar, &ComposerBar::trayPopoverClosed, card, &ComposerInputCard::moveCaretToEnd);
    QObject::connect(bar, &ComposerBar::paneRunEnded, card, [card] {
        card->advancePlaceholderIfNeeded();
        card->restoreHeldCaret();
    });
    QObject::connect(card, &ComposerInputCard::draftChanged, pane, &ChatPaneView::setComposerDraft);
    // What is typed reaches the disk a moment after the last key.
    QObject::connect(card, &ComposerInputCard::draftChanged, &model, [&model] { model.draftEdited(); });
    bar->setInputCard(card);
    bar->setTrayRight(new ComposerTrayRight(
        model, {[card] { return card->draft(); }, [card](const QString &text) { card->replaceDraft(text); },
                [&model](const QString &error) { model.setErrorMessage(error); }, nullptr, card}));
    ApprovalCard::forPane(model, *bar);
    pane->setComposerBar(bar);
    return pane;
}

} // namespace

MainWindow::MainWindow(AppViewModel &model, QWidget *parent, Build build) : QMainWindow(parent), m_model(model)
{
    setWindowTitle(QStringLiteral("Pellumbra Mac"));
    setMinimumSize(minimumWindowSize());
    setProperty(TrayPopoverFrame::kTopBandProperty, ContentView::kTitleBandHeight);
    resize(defaultWindowSize());
    if (build == Build::launchFrameFirst)
        setCentralWidget(new LaunchFrame(model));
    else
        buildContent(build);
    if (!restoreKeptGeometry()) {
        if (const QScreen *screen = QGuiApplication::primaryScreen()) {
            QRect frame(QPoint(), defaultWindowSize());
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
    }
    // A quit does not close the window first: the geometry is kept then too.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &MainWindow::keepGeometry);

    m_model.setPanels({
        [this](const AppViewModel::SavePanelRequest &request) { return runSavePanel(this, request); },
        [this](const AppViewModel::FolderPanelRequest &request) { return runFolderPanel(this, request); },
        [this](const AppViewModel::ConfirmRequest &request) { return runConfirmPanel(this, request); },
        [this](const AppViewModel::NoticeRequest &request) { showNoticePanel(this, request); },
    });
    // The pickers run from the tray's dock and from the settings window: the
    // panel stands over whichever of this app's windows asked.
    m_model.background().setPanels([this](const BackgroundSettings::OpenPanelRequest &request) {
        QWidget *over = QApplication::activeWindow();
        if (!over || over->windowType() != Qt::Window)
            over = this;
        return runOpenPanel(over, request);
    });

    connect(&m_model, &AppViewModel::changed, this, &MainWindow::followErrorMessage);
    connect(&m_model, &AppViewModel::displayRefreshRequested, this, &MainWindow::refreshVisibleWindows);
    if (ConversationStore *store = m_model.conversations()) {
        m_sessionCount = store->conversations().size();
        connect(store, &ConversationStore::conversationsChanged, this, &MainWindow::followSessionCount);
    }
    followErrorMessage();
}

void MainWindow::buildContent(Build build)
{
    AppViewModel &model = m_model;
    // The window brings the app's style with it, wherever it is built; the
    // launch frame needs none.
    AppStyle::install();
    m_content = new MainContent(model, this);
    setCentralWidget(m_content);
    m_contentView = new ContentView(model, *m_content, this);
    m_contentView->setPaneFactory([&model](std::optional<QUuid> boundSessionID, bool showsSplitChrome) {
        return makeChatPane(model, boundSessionID, showsSplitChrome);
    });
    m_contentView->setStageBackground(new StageBackground(model.background()));
    // The Imagine screen is hidden while the window shows the chat: with the
    // first frame first, it is built after that frame.
    if (build == Build::whole || model.stageMode() == StageMode::imagine)
        buildImagine();
    else
        connect(&m_model, &AppViewModel::changed, this, &MainWindow::followStageMode);
    m_contentView->setCommandPaletteFactory(CommandPaletteView::factory(model));
    m_content->setSidebar(new SidebarView(model));
    followKeys();
    m_content->setToolLog(new ToolLogView(model));
    connect(&m_model, &AppViewModel::changed, this, &MainWindow::followOnboarding);
    followOnboarding();
}

void MainWindow::completeBuild()
{
    if (!m_content)
        buildContent(Build::whole);
    buildImagine();
}

void MainWindow::buildImagine()
{
    if (m_imagineBuilt)
        return;
    m_imagineBuilt = true;
    disconnect(&m_model, &AppViewModel::changed, this, &MainWindow::followStageMode);
    auto *imagine = new ImagineView(m_model);
    installImagineScreenParts(*imagine);
    m_contentView->setImagineScreen(imagine);
}

void MainWindow::followStageMode()
{
    if (m_model.stageMode() == StageMode::imagine)
        buildImagine();
}

OnboardingSheet *MainWindow::onboardingSheet() const
{
    return m_onboarding;
}

void MainWindow::followKeys()
{
    // The keyboard's home in this window: the composer of the focused pane
    // while the chat stage shows.
    KeyRoute::setHome(this, [this]() -> QWidget * {
        if (!m_contentView || !m_contentView->centre() || m_model.stageMode() != StageMode::build)
            return nullptr;
        const auto cards = m_contentView->centre()->chatLayer()->findChildren<ComposerInputCard *>();
        for (ComposerInputCard *card : cards)
            if (card->isVisible() && card->paneHasFocus())
                return card->field();
        return nullptr;
    });
    // Esc that nothing else took answers the focused pane's live run: a
    // waiting approval is denied, as its card's Deny would; otherwise the
    // run stops, as Stop would.
    KeyRoute::setLastHandler(this, [this] {
        const std::optional<QUuid> focused = m_model.focusedSessionID();
        if (m_model.stageMode() != StageMode::build || !focused || !m_model.runningSessionIDs().contains(*focused))
            return false;
        if (m_model.pendingApproval(focused)) {
            // Only from an empty composer (the card answers its own keys): a
            // note being written, or any other control, leaves the card alone.
            auto *field = qobject_cast<PromptField *>(QApplication::focusWidget());
            if (!field || !field->toPlainText().isEmpty() || !field->preeditText().isEmpty())
                return false;
            m_model.resolveApproval(false, false, focused);
            return true;
        }
        m_model.stop(focused, std::nullopt);
        return true;
    });
}

void MainWindow::followOnboarding()
{
    // The first-run sheet stands in the overlay while the view model asks for it.
    if (m_model.showOnboarding() && !m_onboarding) {
        m_onboarding = new OnboardingSheet(m_model, m_content->overlay());
        // Closing the sheet gives the keyboard back to where it was.
        KeyRoute::addSurface(m_onboarding, nullptr);
        m_onboarding->show();
    } else if (!m_model.showOnboarding() && m_onboarding) {
        m_onboarding->hide();
        m_onboarding->deleteLater();
        m_onboarding = nullptr;
    }
}

MainWindow::~MainWindow()
{
    // Closing, the panes park their drafts, which the view model announces:
    // this window, half gone by then, must not hear it.
    disconnect(&m_model, nullptr, this, nullptr);
    if (ConversationStore *store = m_model.conversations())
        disconnect(store, nullptr, this, nullptr);
    // The view model outlives the window: it must not ask a panel of a window that is gone.
    m_model.setPanels({});
    m_model.background().setPanels({});
}

// ---- Keyboard ----

QList<QWidget *> MainWindow::tabAreas() const
{
    if (!m_content || !m_contentView)
        return {};
    QList<QWidget *> areas{m_contentView->leadingControls(), m_contentView->toolButtons(), m_content->sidebarSlot(),
                           m_content->fileTreeSlot()};
    if (SessionSplitStage *split = m_contentView->splitStage()) {
        for (SplitPaneHost *pane : {split->leftPane(), split->rightPane()})
            areas << pane << pane->fileTree() << pane->chatHost();
    } else if (ChatHost *single = m_contentView->singleChat()) {
        areas << single;
    }
    if (StageCentre *centre = m_contentView->centre())
        areas << centre->imagineLayer() << centre;
    areas << m_content->toolLogSlot();
    return areas;
}

bool MainWindow::focusNextPrevChild(bool next)
{
    // The control that holds the keyboard is being hidden (its pane, card or
    // sheet goes): the keys go to the focused pane's composer, not to the
    // next control in line, where typing would press buttons. When that
    // composer is not there yet (a new pane is being built), the window holds
    // the keys and hands them over once it is.
    QWidget *current = QApplication::focusWidget();
    if (current && current != this && current->window() == this && !current->isVisible()) {
        if (!KeyRoute::sendHome(this)) {
            setFocus(Qt::OtherFocusReason);
            QTimer::singleShot(0, this, [this] {
                if (QApplication::focusWidget() == this)
                    KeyRoute::sendHome(this);
            });
        }
        return true;
    }
    // A sheet over the window (the palette, onboarding) keeps Tab inside it.
    QWidget *sheet = KeyRoute::shownSurfaceOf(current);
    if (QWidget *to = TabChain::next(this, sheet ? QList<QWidget *>{sheet} : tabAreas(), current, next)) {
        to->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        TabChain::reveal(to);
        return true;
    }
    return sheet || QMainWindow::focusNextPrevChild(next);
}

// ---- Panels ----

std::optional<QString> MainWindow::runSavePanel(QWidget *parent, const AppViewModel::SavePanelRequest &request)
{
    QFileDialog dialog(parent, request.title);
    dialog.setObjectName(QStringLiteral("savePanel"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(QStringLiteral("Markdown (*.md)"));
    dialog.setDefaultSuffix(QStringLiteral("md"));
    dialog.setDirectory(AppPaths::homeDir());
    dialog.selectFile(request.suggestedFileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

std::optional<QString> MainWindow::runFolderPanel(QWidget *parent, const AppViewModel::FolderPanelRequest &request)
{
    QFileDialog dialog(parent, request.message);
    dialog.setObjectName(QStringLiteral("folderPanel"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    if (!request.prompt.isEmpty())
        dialog.setLabelText(QFileDialog::Accept, request.prompt);
    dialog.setDirectory(request.startFolder.isEmpty() || !QDir(request.startFolder).exists() ? AppPaths::homeDir()
                                                                                              : request.startFolder);
    // As the location is typed, the panel selects the entries that match it
    // in the folder it shows, and once the field is not focused it writes the
    // selected names back over the typed text; the panel's answer is then
    // what the selection held (the start folder, its parent, the root), not
    // the folder typed. Typing only types: a folder clicked in the list is
    // still selected and answered as before.
    if (auto *location = dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
        QObject::disconnect(location, SIGNAL(textChanged(QString)), &dialog, SLOT(_q_autoCompleteFileName(QString)));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

bool MainWindow::runConfirmPanel(QWidget *parent, const AppViewModel::ConfirmRequest &request)
{
    const std::unique_ptr<QMessageBox> box(AlertBox::make(parent, QMessageBox::Warning, request.title, request.message));
    box->setObjectName(QStringLiteral("confirmPanel"));
    QPushButton *confirm = box->addButton(request.confirmButton, QMessageBox::AcceptRole);
    QPushButton *cancel = box->addButton(QMessageBox::Cancel);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    box->exec();
    return box->clickedButton() == confirm;
}

QMessageBox *MainWindow::showNoticePanel(QWidget *parent, const AppViewModel::NoticeRequest &request)
{
    // Paths and names in the message are shown as they are, never as markup.
    auto *box = AlertBox::make(parent, QMessageBox::Information, request.title, request.message);
    box->setObjectName(QStringLiteral("noticePanel"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setStandardButtons(QMessageBox::Ok);
    box->open();
    return box;
}

std::optional<QString> MainWindow::runOpenPanel(QWidget *parent, const BackgroundSettings::OpenPanelRequest &request)
{
    QFileDialog dialog(parent, request.message);
    dialog.setObjectName(QStringLiteral("openPanel"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(request.nameFilters);
    dialog.setDirectory(request.startFolder.isEmpty() || !QDir(request.startFolder).exists() ? AppPaths::homeDir()
                                                                                              : request.startFolder);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

// ---- Error alert ----

QMessageBox *MainWindow::errorAlert() const
{
    return m_errorAlert;
}

void MainWindow::followErrorMessage()
{
    const std::optional<QString> message = m_model.errorMessage();
    if (!message) {
        if (QMessageBox *alert = m_errorAlert) {
            m_errorAlert = nullptr;
            alert->close();
        }
        return;
    }
    if (!m_errorAlert) {
        // The message comes from the service, a tool or a file: shown as
        // plain text, never read as markup.
        auto *alert = AlertBox::make(this, QMessageBox::Warning, QLatin1String(kErrorTitle), *message);
        alert->setObjectName(QStringLiteral("errorAlert"));
        alert->setAttribute(Qt::WA_DeleteOnClose);
        alert->setStandardButtons(QMessageBox::Ok);
        alert->setEscapeButton(QMessageBox::Ok);
        // However the alert goes away, the error is cleared.
        connect(alert, &QMessageBox::finished, this, [this, alert] {
            if (m_errorAlert == alert)
                m_errorAlert = nullptr;
            m_model.setErrorMessage(std::nullopt);
        });
        m_errorAlert = alert;
        alert->open();
        return;
    }
    if (m_errorAlert->informativeText() != *message)
        AppStyle::setPlainTexts(*m_errorAlert, *message);
}

// ---- Display refresh ----

void MainWindow::refreshVisibleWindows()
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (!window->isVisible())
            continue;
        for (QLayout *layout : window->findChildren<QLayout *>())
            layout->invalidate();
        if (QLayout *layout = window->layout())
            layout->activate();
        // Every widget is marked, not only the window: a window-level update
        // alone leaves children that are not dirty with what they showed.
        window->update();
        for (QWidget *widget : window->findChildren<QWidget *>())
            widget->update();
    }
}

QRect MainWindow::clampedToArea(const QRect &frame, const QRect &area)
{
    if (area.isEmpty())
        return frame;
    QRect clamped(frame.topLeft(), frame.size().boundedTo(area.size()));
    if (clamped.right() > area.right())
        clamped.moveRight(area.right());
    if (clamped.bottom() > area.bottom())
        clamped.moveBottom(area.bottom());
    if (clamped.left() < area.left())
        clamped.moveLeft(area.left());
    if (clamped.top() < area.top())
        clamped.moveTop(area.top());
    return clamped;
}

void MainWindow::keepGeometry() const
{
    UserDefaults::shared().set(QString::fromLatin1(kGeometryKey), QString::fromLatin1(saveGeometry().toBase64()));
}

bool MainWindow::restoreKeptGeometry()
{
    const std::optional<QString> kept = UserDefaults::shared().string(QString::fromLatin1(kGeometryKey));
    if (!kept)
        return false;
    const QByteArray::FromBase64Result bytes =
        QByteArray::fromBase64Encoding(kept->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!bytes || !restoreGeometry(*bytes))
        return false;
    // A screen that changed since may be smaller, or elsewhere.
    const QScreen *screen = QGuiApplication::screenAt(geometry().center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->availableGeometry();
        const QRect clamped = clampedToArea(geometry(), area);
        if (clamped != geometry())
            setGeometry(clamped);
    }
    return true;
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    keepGeometry();
    QMainWindow::closeEvent(event);
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (QWindow *handle = windowHandle())
        handle->installEventFilter(this); // a second install is a no-op
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Expose && watched == windowHandle()) {
        const bool exposed = windowHandle()->isExposed();
        // Exposed again after having been hidden, minimised or covered: what
        // it showed may be stale.
        if (exposed && !m_exposed && m_everExposed)
            m_model.refreshDisplayAfterResume();
        m_everExposed = m_everExposed || exposed;
        m_exposed = exposed;
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---- Sessions ----

void MainWindow::followSessionCount()
{
    const qsizetype count = m_model.conversations()->conversations().size();
    if (count == m_sessionCount)
        return;
    m_sessionCount = count;
    m_model.reconcileSplit();
}
