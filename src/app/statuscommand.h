#pragma once

#include <QJsonObject>
#include <QString>

namespace Varnac3 {

// The exit status of `varnac3 --status`, for scripts and monitoring.
enum StatusExit {
    StatusFed = 0,
    StatusWithheld = 1,
    StatusNotRunning = 2, // or it did not answer in time
    StatusNoDevice = 3,
};

// Waits this long for the running copy's answer.
constexpr int StatusTimeoutMs = 3000;

// What a status answer means for the exit status: no device first, then a
// keep-alive withheld, then fed.
StatusExit statusExit(const QJsonObject &status);

// The status in a few lines for a person, in the installed language.
QString statusText(const QJsonObject &status);

// Asks this user's running copy for its status, prints it (as the line of
// JSON it answered with `json`) and gives the exit status. Needs only the
// application object; takes no lock and starts nothing.
int printStatus(bool json);

// Asks this user's running copy to do `verb` ("observe on", "observe off",
// "dismiss-reset", "reload"), says how it went and gives the exit status:
// 0 done, 1 refused, 2 no copy answers.
int runRequest(const QByteArray &verb);

} // namespace Varnac3
