#pragma once
#include <QPointer>
#include <QWidget>

class AppViewModel;
class IconButton;
class ImagineStore;
class QVariantAnimation;
class StageBackdrop;

// The buttons of the window's top band, left side: show or hide the session
// sidebar and the project file tree.
class TitlebarLeadingControls : public QWidget
{
    Q_OBJECT
public:
    explicit TitlebarLeadingControls(AppViewModel &model, QWidget *parent = nullptr);

    IconButton *sidebarButton() const { return m_sidebar; }
    IconButton *filesButton() const { return m_files; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void followModel();

    AppViewModel &m_vm;
    // The window's stage, whose colour under the band the icons must read on.
    QPointer<StageBackdrop> m_backdrop;
    IconButton *m_sidebar;
    IconButton *m_files;
};

// The buttons of the window's top band, right side: stop, Imagine and its
// gallery, tool log, export, open project and new session. The Imagine button
// glows gold three times when a still is saved to the gallery.
class TitlebarToolButtons : public QWidget
{
    Q_OBJECT
public:
    // `imagine` is the gallery the Imagine button follows (null: none).
    TitlebarToolButtons(AppViewModel &model, ImagineStore *imagine, QWidget *parent = nullptr);

    // The gold of the gallery glow, about #FFC76B.
    static QColor glowColor() { return QColor::fromRgbF(1.0, 0.78, 0.42); }
    // One glow round: on for 340 ms, off for 140 ms; three rounds in all.
    static constexpr int kGlowOnMs = 340;
    static constexpr int kGlowOffMs = 140;
    static constexpr int kGlowRounds = 3;
    // Whether the glow is on `elapsedMs` into a sequence.
    static bool glowAt(int elapsedMs);

    IconButton *stopButton() const { return m_stop; }
    IconButton *imagineButton() const { return m_imagine; }
    IconButton *toolLogButton() const { return m_toolLog; }
    bool isGlowing() const { return m_glowing; }
    // Starts the three glow rounds again from the first.
    void runGallerySavePulse();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void followModel();
    void setGlowing(bool glowing);

    AppViewModel &m_vm;
    QPointer<StageBackdrop> m_backdrop;
    ImagineStore *m_imagineStore;
    IconButton *m_stop;
    IconButton *m_imagine;
    IconButton *m_toolLog;
    IconButton *m_export;
    IconButton *m_openProject;
    IconButton *m_newSession;
    QVariantAnimation *m_pulse;
    int m_lastPulse = 0;
    bool m_glowing = false;
};
