/*
 * Two single-shot timers race to end an answer; both lead to finish(), which stops the other and
 * hands over the buffer.
 */
#include "answerassembler.h"

AnswerAssembler::AnswerAssembler(int quietMs, int limitMs, QObject *parent)
    : QObject(parent)
{
    m_quiet.setSingleShot(true);
    m_quiet.setTimerType(Qt::PreciseTimer);
    m_quiet.setInterval(quietMs);
    m_limit.setSingleShot(true);
    m_limit.setTimerType(Qt::PreciseTimer);
    m_limit.setInterval(limitMs);
    connect(&m_quiet, &QTimer::timeout, this, &AnswerAssembler::finish);
    connect(&m_limit, &QTimer::timeout, this, &AnswerAssembler::finish);
}

void AnswerAssembler::expect()
{
    if (!m_pending)
        m_buffer.clear();
    m_pending = true;
    m_limit.start();
}

void AnswerAssembler::feed(const QString &piece)
{
    if (piece.isEmpty())
        return;
    if (!m_pending) {
        // Text nobody asked for (a late answer) is gathered all the same.
        m_pending = true;
        m_buffer.clear();
        m_limit.start();
    }
    m_buffer += piece;
    // After "12" only the limit runs; "3\n" starts the quiet timer, and a further "4" stops it
    // again.
    if (m_buffer.endsWith(QLatin1Char('\n')))
        m_quiet.start();
    else
        m_quiet.stop();
}

void AnswerAssembler::reset()
{
    m_quiet.stop();
    m_limit.stop();
    m_buffer.clear();
    m_pending = false;
}

void AnswerAssembler::finish()
{
    m_quiet.stop();
    m_limit.stop();
    m_pending = false;
    // The state is cleared before the signal, so a directly connected receiver may call expect()
    // without its new wait being wiped.
    const QString answer = m_buffer;
    m_buffer.clear();
    emit answerReady(answer);
}
