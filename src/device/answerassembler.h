#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

// Gathers the pieces in which a device's answer arrives into the one answer.
// A USB serial device hands over what it has in packets, so one answer may
// come in several reads. The answer is complete when everything received
// ends with a line feed and nothing more follows for `quietMs`; an answer
// that never completes is given as it stands `limitMs` after it was asked for
// (or, when nothing was asked, after its first piece).
class AnswerAssembler : public QObject
{
    Q_OBJECT

public:
    AnswerAssembler(int quietMs, int limitMs, QObject *parent = nullptr);

    // A request went out: its answer is awaited from now on. A request while
    // an answer is still being gathered keeps what has come and waits longer.
    void expect();
    // Some text arrived.
    void feed(const QString &piece);
    // Forgets the answer being gathered and stops waiting, without a signal.
    void reset();
    // True from expect() or the first piece until the answer is given.
    bool isPending() const { return m_pending; }

signals:
    // The whole answer; empty when a request got no answer in time.
    void answerReady(const QString &answer);

private:
    void finish();

    QTimer m_quiet;
    QTimer m_limit;
    QString m_buffer;
    bool m_pending = false;
};
