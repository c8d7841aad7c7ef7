#pragma once
#include <optional>

// Where the scrolled content's bottom lies: `remaining` is the content height
// minus the scroll offset minus the visible height (0 at the very bottom,
// negative when over-scrolled).
struct ScrollTailSample
{
    double remaining = 0;
    double contentHeight = 0;
    bool operator==(const ScrollTailSample &) const = default;
};

// Whether one transcript follows its newest content, and the jump chip that
// brings it back. The user leaves the tail by scrolling away from the bottom;
// within 80 points of the bottom the pane follows again, and from 100 points
// on the "Jump to latest" chip shows. Content that grows under a following
// pane that is no longer at its bottom asks for a re-seat. While reply text
// streams, the bottom is pinned at most once every 0.12 s. Times are seconds
// of a monotonic clock that the caller reads, so tests step it by hand.
class FollowTail
{
public:
    static constexpr double kNearTail = 80;
    static constexpr double kArmChip = 100;
    static constexpr double kGrowth = 2.0;
    static constexpr double kPinInterval = 0.12;

    // How a scroll movement is driven right now.
    enum class Phase { idle, tracking, interacting, decelerating, animating };

    // What the pane must do after an event.
    enum class Effect { none, pinBottom, seatTail };

    bool followLiveTail() const { return m_follow; }
    bool showJumpChip() const { return m_chip; }
    int catchUpTick() const { return m_catchUpTick; }
    double lastStreamPinAt() const { return m_lastPinAt; }
    bool userDrivenScroll() const { return m_userDriven; }
    bool userLeftTail() const { return m_userLeft; }

    // The user's own scrolling starts, goes on or stops.
    void phase(Phase phase);
    // A new scroll position or content height. Coming back within 80 points
    // from farther away follows again and pins the bottom; content grown
    // under a following pane re-seats the tail.
    // `force`: take the sample even when it equals the previous one (the
    // end of a user scroll that moved nothing).
    Effect sample(const ScrollTailSample &sample, bool force = false);
    // Follow again and hide the chip: the pane shows a session, its session
    // changes, a run starts or ends, the chip is tapped. Returns pinBottom
    // when following was off (the pane pins as it starts following again).
    Effect follow();
    // An approval arrived while live: follow, the chip as it was.
    void followKeepingChip() { m_follow = true; }
    // A stream flush at `now`: whether the bottom should be pinned now.
    bool streamTickDue(double now) const;
    // The bottom was pinned (scrolled) at `now`.
    void notePinned(double now) { m_lastPinAt = now; }

private:
    bool m_follow = true;
    bool m_chip = false;
    int m_catchUpTick = 0;
    bool m_userDriven = false;
    bool m_userLeft = false;
    double m_lastContentHeight = 0;
    double m_lastPinAt = 0;
    std::optional<ScrollTailSample> m_previous;
};
