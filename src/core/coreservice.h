#pragma once

#include "message.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>

class QJournal;
class Supervisor;

// The core as its views see it: the state of the cycle, the device and the
// journal as plain values and untranslated messages, and the actions a view
// may take, by name. The bus object, the in-process link and the instance
// socket's verbs all call these same methods.
class CoreService : public QObject
{
    Q_OBJECT
public:
    CoreService(Supervisor *supervisor, QJournal *journal, QObject *parent = nullptr);

    // Every key of the state (see the interface's description).
    QVariantMap state() const;
    // The state's "feedState" as last sent.
    QString feedState() const { return m_feedState; }

    // A writable key; an empty answer, or why the value was not taken.
    QString set(const QString &key, const QVariant &value);
    // The method `name` of the interface with its arguments; its answer.
    QVariant dispatch(const QString &name, const QVariantList &args);

    // Reads the settings file again and applies what the core uses.
    QString reload();
    bool importSettings(const QString &file);
    bool exportSettings(const QString &file);
    void setObserveOnly(bool on);
    void dismissResetNotice();

    // Started for a window rather than by the service manager or a user.
    void setStartedByWindow(bool on) { m_startedByWindow = on; }

    // Sends what changed now rather than with the next turn of the loop.
    void flush() { sendChanges(); }

    // The stored journal settings applied to the journal.
    void applyJournalSettings();

    // The names of the methods a view may call.
    static const QStringList &methods();

signals:
    void changed(const QVariantMap &values);
    void deviceEvent(const QString &event);
    void recordReceived(const QVariantMap &fields);
    void notice(const QVariant &title, const QVariant &text);
    void commandTested(bool ok, const QVariant &result, const QString &output);
    void quitRequested(bool leaveArmed);
    // How the feeding stands (the state's "feedState") became `state`.
    void feedStateChanged(const QString &state);

private slots:
    void markChanged();

private:
    void watch(QObject *object);
    void sendChanges();

    Supervisor *m_supervisor;
    QJournal *m_journal;
    QTimer m_coalesce;
    QVariantMap m_sent;
    QString m_feedState;
    bool m_withheld = false;
    bool m_startedByWindow = false;
};
