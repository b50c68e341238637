/*
 * Asks the running copy over its local socket and turns its one-line JSON answer into text and an
 * exit status. A status answer passes through statusExit, which gives both the process's exit
 * status and the headline of the text, so the two cannot disagree. Other requests are judged by
 * the answer's "ok" field. Results go to stdout and failures to stderr, so a script reading the
 * output does not mistake one for the other.
 */
#include "statuscommand.h"

#include "message.h"
#include "singleapphandler.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringList>

#include <cstdio>

namespace Varnac3 {

namespace {

// Goes from the least known to the most: no device and no port, a port where nothing answers, a
// device not yet identified, and one with its model or, lacking that, its type.
QString deviceLine(const QJsonObject &device)
{
    const QString port = device.value(QStringLiteral("port")).toString();
    const QString problem = device.value(QStringLiteral("problem")).toString();
    if (!device.value(QStringLiteral("found")).toBool()) {
        if (port.isEmpty())
            return trMain(QT_TRANSLATE_NOOP("main", "Watchdog: none found"));
        // Both values go into one arg call, which fills the places in a single pass; a "%1" inside
        // the port or the problem is then left as it is.
        if (!problem.isEmpty())
            return trMain(QT_TRANSLATE_NOOP("main", "Watchdog: none answers on %1 (%2)")).arg(port, problem);
        return trMain(QT_TRANSLATE_NOOP("main", "Watchdog: none answers on %1")).arg(port);
    }
    QString model = device.value(QStringLiteral("model")).toString();
    if (model.isEmpty())
        model = device.value(QStringLiteral("type")).toString();
    if (model.isEmpty())
        return trMain(QT_TRANSLATE_NOOP("main", "Watchdog: on %1, not identified yet")).arg(port);
    return trMain(QT_TRANSLATE_NOOP("main", "Watchdog: %1 v%2 on %3"))
        .arg(model, device.value(QStringLiteral("firmware")).toString(), port);
}

QString acknowledgedLine(const QJsonObject &device)
{
    const QDateTime at =
        QDateTime::fromString(device.value(QStringLiteral("lastAcknowledged")).toString(), Qt::ISODateWithMs);
    // A missing or unreadable time gives an invalid date, which is shown as no keep-alive
    // acknowledged yet.
    if (!at.isValid())
        return trMain(QT_TRANSLATE_NOOP("main", "Last acknowledged keep-alive: none yet"));
    return trMain(QT_TRANSLATE_NOOP("main", "Last acknowledged keep-alive: %1"))
        .arg(at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
}

void print(FILE *to, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), to);
    std::fputc('\n', to);
    std::fflush(to);
}

} // namespace

// Absent fields read as false, so an empty object gives StatusNoDevice (3). A found device without
// "fed" gives StatusWithheld (1), and only one with "fed" true and "withheld" not true gives
// StatusFed (0).
StatusExit statusExit(const QJsonObject &status)
{
    // A keep-alive withheld from the first tick never reaches the device,
    // which then never says who it is: the withholding is the news.
    if (status.value(QStringLiteral("withheld")).toBool())
        return StatusWithheld;
    if (!status.value(QStringLiteral("device")).toObject().value(QStringLiteral("found")).toBool())
        return StatusNoDevice;
    if (!status.value(QStringLiteral("fed")).toBool())
        return StatusWithheld;
    return StatusFed;
}

QString statusText(const QJsonObject &status)
{
    const QJsonObject device = status.value(QStringLiteral("device")).toObject();
    QStringList lines;
    // Uses the same decision as the exit status, so the order of the tests in statusExit also
    // settles which headline wins when a keep-alive is withheld and no device is found.
    switch (statusExit(status)) {
    case StatusNoDevice:
        lines << trMain(QT_TRANSLATE_NOOP("main", "Keep-alive: no watchdog to send it to"));
        break;
    case StatusWithheld:
        lines << trMain(QT_TRANSLATE_NOOP("main", "Keep-alive: withheld: %1"))
                     .arg(status.value(QStringLiteral("reason")).toString());
        break;
    default:
        lines << trMain(QT_TRANSLATE_NOOP("main", "Keep-alive: sent"));
        break;
    }
    lines << deviceLine(device) << acknowledgedLine(device);

    const QJsonArray checks = status.value(QStringLiteral("checks")).toArray();
    if (checks.isEmpty())
        lines << trMain(QT_TRANSLATE_NOOP("main", "Checks: none switched on"));
    for (const QJsonValue &v : checks) {
        const QJsonObject check = v.toObject();
        const QString name = check.value(QStringLiteral("name")).toString();
        const QString owner = check.value(QStringLiteral("owner")).toString();
        const bool ok = check.value(QStringLiteral("ok")).toBool();
        // The process is named only for a passing check that has an owner. JSON numbers are
        // doubles, and the fixed format without decimals keeps a pid such as 1234567 from being
        // shown as 1.23457e+06.
        if (ok && !owner.isEmpty())
            lines << trMain(QT_TRANSLATE_NOOP("main", "Check %1: passes (pid %2, user %3)"))
                         .arg(name, QString::number(check.value(QStringLiteral("pid")).toDouble(), 'f', 0), owner);
        else
            lines << (ok ? trMain(QT_TRANSLATE_NOOP("main", "Check %1: passes")).arg(name)
                         : trMain(QT_TRANSLATE_NOOP("main", "Check %1: fails")).arg(name));
    }

    // A mode unknown to this list is shown by its raw name, so an answer with a new mode still
    // yields a line.
    const QString mode = status.value(QStringLiteral("mode")).toString();
    if (mode == QLatin1String("guard"))
        lines << trMain(QT_TRANSLATE_NOOP("main", "Mode: observe-only, held by the reset-loop guard"));
    else if (mode == QLatin1String("observe-only"))
        lines << trMain(QT_TRANSLATE_NOOP("main", "Mode: observe-only"));
    else if (mode == QLatin1String("grace"))
        lines << trMain(QT_TRANSLATE_NOOP("main", "Mode: grace period after start"));
    else if (mode == QLatin1String("normal"))
        lines << trMain(QT_TRANSLATE_NOOP("main", "Mode: normal"));
    else
        lines << trMain(QT_TRANSLATE_NOOP("main", "Mode: %1")).arg(mode);
    // The explanation may span several lines; each is indented by two spaces under the mode, and
    // blank ones are dropped.
    const QStringList modeLines =
        status.value(QStringLiteral("modeText")).toString().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : modeLines)
        lines << QStringLiteral("  ") + line;
    const QString reset = status.value(QStringLiteral("resetNotice")).toString();
    if (!reset.isEmpty())
        lines << reset;
    const QString metrics = status.value(QStringLiteral("metricsProblem")).toString();
    if (!metrics.isEmpty())
        lines << metrics;
    return lines.join(QLatin1Char('\n'));
}

int printStatus(bool json)
{
    // Serves only as the client's end here: isSingle is not called, so asking does not make this
    // process the first instance.
    SingleAppHandler instance(QCoreApplication::instance());
    QString why;
    const QByteArray answer = instance.requestStatus(StatusTimeoutMs, &why);
    if (answer.isEmpty()) {
        print(stderr, trMain(QT_TRANSLATE_NOOP("main", "No running copy of varnac3 of this user answers (%1)")).arg(why));
        return StatusNotRunning;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(answer, &error);
    // An array or a bare value is valid JSON but no status, so it is turned down like broken text.
    // At most 200 bytes of it are quoted, and the exit status is the same as when no copy answers.
    if (!doc.isObject()) {
        print(stderr, trMain(QT_TRANSLATE_NOOP("main", "The running copy answered something that is no status (%1): %2"))
                          .arg(error.errorString(), QString::fromUtf8(answer.left(200))));
        return StatusNotRunning;
    }
    print(stdout, json ? QString::fromUtf8(answer) : statusText(doc.object()));
    // The exit status comes from the parsed answer in both output forms, so `json` changes only
    // what is printed.
    return statusExit(doc.object());
}

int runRequest(const QByteArray &verb)
{
    SingleAppHandler instance(QCoreApplication::instance());
    QString why;
    const QByteArray answer = instance.request(verb, StatusTimeoutMs, &why);
    if (answer.isEmpty()) {
        print(stderr, trMain(QT_TRANSLATE_NOOP("main", "No running copy of varnac3 of this user answers (%1)")).arg(why));
        return StatusNotRunning;
    }
    // Text that is not a JSON object gives an empty object here, whose missing "ok" counts as a
    // refusal; the message then quotes the answer itself for want of an "error".
    const QJsonObject reply = QJsonDocument::fromJson(answer).object();
    if (!reply.value(QStringLiteral("ok")).toBool()) {
        const QString error = reply.value(QStringLiteral("error")).toString();
        print(stderr, trMain(QT_TRANSLATE_NOOP("main", "The running copy refused: %1"))
                          .arg(error.isEmpty() ? QString::fromUtf8(answer.left(200)) : error));
        return 1;
    }
    QString line;
    // The wording follows the state the running copy reports, not the one asked for, so the user
    // reads what is in force.
    if (verb.startsWith("observe"))
        line = reply.value(QStringLiteral("observeOnly")).toBool()
            ? trMain(QT_TRANSLATE_NOOP("main", "Observe-only is on: every check runs, but the keep-alive is never withheld"))
            : trMain(QT_TRANSLATE_NOOP("main", "Observe-only is off: failing checks withhold the keep-alive again"));
    else if (verb == "dismiss-reset")
        line = trMain(QT_TRANSLATE_NOOP("main", "The notice of the restart is dismissed"));
    else if (verb == "reload")
        line = trMain(QT_TRANSLATE_NOOP("main", "The running copy has read its settings file again"));
    print(stdout, line);
    return 0;
}

} // namespace Varnac3
