#include "ContentView.h"

#include "FileTreeView.h"
#include "MainContent.h"
#include "SessionSplitStage.h"
#include "SplitChrome.h"
#include "TitlebarControls.h"
#include "imagine/ImagineStore.h"
#include "session/AppViewModel.h"
#include "kit/FrostedSurface.h"
#include "kit/KeyRoute.h"

#include <QEvent>
#include <QVBoxLayout>

namespace {

// The palette's width and top gap while no palette view is given.
constexpr int kPaletteStandInWidth = 520;
constexpr int kPaletteStandInHeight = 64;

// The stand-in of the command palette: an empty frosted sheet that Escape closes.
QWidget *paletteStandIn(QWidget *overlay, AppViewModel &model)
{
    auto *sheet = new FrostedSurface(MirlTheme::FrostRole::panel, FrostShape::roundedRect(Style::Radius::sheet), overlay);
    sheet->setObjectName(QStringLiteral("commandPalette"));
    sheet->setAccessibleName(QStringLiteral("Command Palette"));
    sheet->setStroke(true);
    sheet->setGeometry((overlay->width() - kPaletteStandInWidth) / 2, ContentView::kTitleBandHeight,
                       kPaletteStandInWidth, kPaletteStandInHeight);
    KeyRoute::addSurface(sheet, [&model] {
        model.setShowCommandPalette(false);
        return true;
    });
    return sheet;
}

void fillLayer(QWidget *layer, QWidget *view)
{
    if (!view)
        return;
    view->setParent(layer);
    layer->layout()->addWidget(view);
    view->show();
}

QWidget *makeLayer(const QString &name, QWidget *parent)
{
    auto *layer = new QWidget(parent);
    layer->setObjectName(name);
    auto *column = new QVBoxLayout(layer);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    return layer;
}

} // namespace

// ---- Centre ----

StageCentre::StageCentre(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("stageCentre"));
    m_chatLayer = makeLayer(QStringLiteral("chatLayer"), this);
    m_chatLayer->layout()->setContentsMargins(0, ContentView::kTitleBandHeight, 0, 0);
    m_imagineLayer = makeLayer(QStringLiteral("imagineLayer"), this);
    // The Imagine screen is offered the space below the title band too (the
    // stage shows through its transparent background there): its canvas, its
    // corner button and its rail never lie under the title-bar buttons.
    m_imagineLayer->layout()->setContentsMargins(0, ContentView::kTitleBandHeight, 0, 0);
    m_chatLayer->installEventFilter(this);
    m_imagineLayer->installEventFilter(this);
}

void StageCentre::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The hidden layer takes the size as it shows: resized at every step of
    // a live resize it would only pile up resizes for its views, which the
    // toolkit sends all at once whenever it makes a picture of any view.
    for (QWidget *layer : {m_chatLayer, m_imagineLayer})
        if (!layer->isHidden())
            layer->setGeometry(rect());
}

bool StageCentre::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ShowToParent && (watched == m_chatLayer || watched == m_imagineLayer))
        static_cast<QWidget *>(watched)->setGeometry(rect());
    return QWidget::eventFilter(watched, event);
}

// ---- Content ----

ContentView::ContentView(AppViewModel &model, MainContent &content, QObject *parent)
    : QObject(parent), m_vm(model), m_content(content)
{
    m_centre = new StageCentre();
    m_content.setStage(m_centre);

    m_leading = new TitlebarLeadingControls(model, &m_content);
    m_tools = new TitlebarToolButtons(model, &ImagineStore::shared(), &m_content);
    m_content.installEventFilter(this);

    // The view model's split operations move the panes' shared focus record.
    connect(&m_vm, &AppViewModel::splitChromeFocusRequested, &SplitChrome::shared(), &SplitChrome::focus);
    connect(&m_vm, &AppViewModel::changed, this, &ContentView::followModel);
    followModel();
    placeChrome();
}

ContentView::~ContentView() = default;

FileTreeView *ContentView::fileTree() const
{
    return qobject_cast<FileTreeView *>(m_content.fileTree());
}

void ContentView::setPaneFactory(PaneFactory factory)
{
    m_factory = std::move(factory);
    if (m_single)
        m_single->rebuild(m_factory);
    if (m_split)
        m_split->setPaneFactory(m_factory);
}

void ContentView::setStageBackground(QWidget *view)
{
    // Under the whole working row: the slots paint nothing of their own.
    m_content.setStageBackground(view);
}

QWidget *ContentView::stageBackground() const
{
    return m_content.stageBackground();
}

void ContentView::setImagineScreen(QWidget *view)
{
    if (m_imagineScreen == view || !m_centre)
        return;
    delete m_imagineScreen.data();
    m_imagineScreen = view;
    fillLayer(m_centre->imagineLayer(), view);
    followModel();
}

void ContentView::setCommandPaletteFactory(SheetFactory factory)
{
    m_paletteFactory = std::move(factory);
    if (m_palette) {
        delete m_palette.data();
        followPalette();
    }
}

void ContentView::followModel()
{
    followStage();
    followPalette();
    placeChrome();
}

void ContentView::followStage()
{
    // The window-level tree exists while its panel is shown.
    if (m_vm.showProjectPanel() && !m_content.fileTree())
        m_content.setFileTree(new FileTreeView(m_vm));
    else if (!m_vm.showProjectPanel() && m_content.fileTree())
        m_content.setFileTree(nullptr);
    if (!m_centre)
        return;
    if (m_placingPanes) {
        m_placeAgain = true;
        return;
    }
    m_placingPanes = true;
    do {
        m_placeAgain = false;
        placePanes();
    } while (m_placeAgain && m_centre);
    m_placingPanes = false;
}

void ContentView::placePanes()
{
    // A pane that gives way is taken out of its slot and hidden before it
    // goes: hiding, its bar parks the draft while every widget around it is
    // still whole.
    const auto retire = [](auto &slot) {
        QWidget *old = slot.data();
        slot = nullptr;
        if (old)
            old->hide();
        delete old;
    };
    const bool split = m_vm.isSessionSplit() && m_vm.splitLeftID() && m_vm.splitRightID();
    QWidget *layer = m_centre->chatLayer();
    if (split) {
        retire(m_single);
        if (!m_split) {
            m_split = new SessionSplitStage(m_vm, *m_vm.splitLeftID(), *m_vm.splitRightID(), m_factory);
            fillLayer(layer, m_split);
        } else {
            m_split->setSessions(*m_vm.splitLeftID(), *m_vm.splitRightID());
        }
    } else {
        retire(m_split);
        if (!m_single) {
            m_single = new ChatHost(m_vm, std::nullopt, false, m_factory);
            fillLayer(layer, m_single);
        }
    }
    // Both layers stay built; only the one of the stage mode shows and takes clicks.
    const bool build = m_vm.stageMode() == StageMode::build;
    const bool backToBuild = build && m_centre->chatLayer()->isHidden();
    m_centre->chatLayer()->setVisible(build);
    m_centre->imagineLayer()->setVisible(!build);
    // Back from Imagine, the focused pane's composer takes the keyboard: the
    // control that switched the stage (or the hidden Imagine prompt) must
    // not keep the keys the user types next.
    if (backToBuild)
        KeyRoute::sendHome(m_centre->window());
}

void ContentView::followPalette()
{
    if (m_vm.showCommandPalette() && !m_palette) {
        QWidget *overlay = m_content.overlay();
        m_palette = m_paletteFactory ? m_paletteFactory(overlay) : paletteStandIn(overlay, m_vm);
        if (m_palette) {
            // Esc closes the sheet, and closing hands the keyboard back to
            // where it was.
            KeyRoute::addSurface(m_palette, [this] {
                m_vm.setShowCommandPalette(false);
                return true;
            });
            // Every sheet opens just under the title band.
            m_palette->move(m_palette->x(), kTitleBandHeight);
            m_palette->setParent(overlay);
            m_palette->show();
            m_palette->setFocus();
        }
    } else if (!m_vm.showCommandPalette() && m_palette) {
        QWidget *sheet = m_palette;
        m_palette = nullptr;
        sheet->hide();
        sheet->deleteLater();
    }
}

bool ContentView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == &m_content && event->type() == QEvent::Resize) {
        placeChrome();
    }
    return QObject::eventFilter(watched, event);
}

void ContentView::placeChrome()
{
    // The title-bar buttons sit in the top band, above the working row and
    // below the overlay's sheets.
    for (QWidget *group : {static_cast<QWidget *>(m_leading), static_cast<QWidget *>(m_tools)}) {
        group->adjustSize();
        const int y = (kTitleBandHeight - group->height()) / 2;
        group->move(group == m_leading ? kTitleBandInset : m_content.width() - kTitleBandInset - group->width(), y);
        group->raise();
    }
    if (m_content.overlay()->isVisible())
        m_content.overlay()->raise();
}
