#pragma once

#include "settingsschema.h"

#include <QDateTime>

// Whether one check's outcome on a tick withholds the keep-alive: a failing
// check withholds once it has failed on as many ticks in a row as the failure
// window asks; one success starts the count again. In observe-only mode and
// the grace period after start it only says that it would have.
class VerdictPolicy
{
public:
    enum class Verdict { Pass, Feed, Would, Withhold };

    static constexpr int FailureWindowMax = SettingsSchema::FailureWindowMax;
    static constexpr int GraceSecondsMax = SettingsSchema::GraceSecondsMax;

    // Counts `failures` on (a run of them, held at one past the window's
    // largest) and judges the tick.
    Verdict judge(int &failures, bool ok, const QDateTime &now = QDateTime::currentDateTime()) const;
    // The "would be withheld" line: once per run of failures.
    bool firstWould(Verdict verdict, int failures) const
    {
        return verdict == Verdict::Would && failures == m_failureWindow;
    }

    int failureWindow() const { return m_failureWindow; }
    // Held to 1..FailureWindowMax; true when it changed.
    bool setFailureWindow(int ticks);
    bool observe() const { return m_observe; }
    bool setObserve(bool on);
    int graceSeconds() const { return m_graceSeconds; }
    // Held to 0..GraceSecondsMax; true when it changed. Takes effect at the next start.
    bool setGraceSeconds(int seconds);

    // The grace period runs from `now` for graceSeconds(); false when there is none.
    bool startGrace(const QDateTime &now = QDateTime::currentDateTime());
    void endGrace() { m_graceUntil = QDateTime(); }
    QDateTime graceUntil() const { return m_graceUntil; }
    bool graceActive(const QDateTime &now = QDateTime::currentDateTime()) const
    {
        return m_graceUntil.isValid() && now < m_graceUntil;
    }

private:
    int m_failureWindow = 1;
    bool m_observe = false;
    int m_graceSeconds = 0;
    QDateTime m_graceUntil;
};
