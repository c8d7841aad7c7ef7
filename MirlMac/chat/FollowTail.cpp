#include "FollowTail.h"

void FollowTail::phase(Phase phase)
{
    switch (phase) {
    case Phase::tracking:
    case Phase::interacting:
        m_userDriven = true;
        m_follow = false;
        m_userLeft = true;
        break;
    case Phase::decelerating:
        m_userDriven = true;
        break;
    case Phase::idle:
    case Phase::animating:
        m_userDriven = false;
        break;
    }
}

FollowTail::Effect FollowTail::sample(const ScrollTailSample &sample, bool force)
{
    // Only changed samples count, as a geometry observer would deliver them.
    if (!force && m_previous && *m_previous == sample)
        return Effect::none;
    const bool cameBack = m_previous && m_previous->remaining >= kNearTail;
    m_previous = sample;

    const double previous = m_lastContentHeight;
    m_lastContentHeight = sample.contentHeight;

    if (sample.remaining < kNearTail) {
        m_chip = false;
        m_userLeft = false;
        if (!m_follow) {
            m_follow = true;
            // Coming back from farther away snaps to the bottom; a first small
            // step away from the bottom does not pull the view back.
            return cameBack ? Effect::pinBottom : Effect::none;
        }
        return Effect::none;
    }
    if (m_follow && !m_userLeft && !m_userDriven && previous + kGrowth < sample.contentHeight
        && sample.remaining >= kArmChip) {
        // The content grew under a following pane that is no longer at its bottom.
        m_chip = false;
        ++m_catchUpTick;
        return Effect::seatTail;
    }
    if (m_userDriven || m_userLeft) {
        m_follow = false;
        m_userLeft = true;
    }
    if (!m_follow && sample.remaining >= kArmChip && !m_chip)
        m_chip = true;
    return Effect::none;
}

FollowTail::Effect FollowTail::follow()
{
    const bool was = m_follow;
    m_follow = true;
    m_chip = false;
    return was ? Effect::none : Effect::pinBottom;
}

bool FollowTail::streamTickDue(double now) const
{
    // A hair of slack: seconds read from a millisecond clock are not exact.
    return m_follow && now - m_lastPinAt >= kPinInterval - 1e-9;
}
