#pragma once

#include <QHash>

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

#include <memory>

class QQmlEngine;
class QJournal;
class SingleAppHandler;
class DevSimFixture;
namespace Varnac3Test { class StandInBin; class MessageCollector; }

// Small services for the QML tests, published as the context property
// "testHelper": files, environment and stand-in commands.
class QmlTestHelper : public QObject
{
    Q_OBJECT
public:
    explicit QmlTestHelper(QObject *parent = nullptr);
    ~QmlTestHelper() override;

    Q_INVOKABLE QString readFile(const QString &path) const;
    Q_INVOKABLE bool writeFile(const QString &path, const QString &text) const;
    Q_INVOKABLE bool fileExists(const QString &path) const;
    Q_INVOKABLE bool removeFile(const QString &path) const;
    Q_INVOKABLE QString tempDir() const;
    Q_INVOKABLE QString homeDir() const;
    Q_INVOKABLE void setEnv(const QString &name, const QString &value) const;
    Q_INVOKABLE void unsetEnv(const QString &name) const;
    Q_INVOKABLE QString env(const QString &name) const;
    // With `on`, the process looks as if the AppImage runtime had started
    // it: APPDIR holds the test program and APPIMAGE names a regular file
    // (returned). Without, neither is set, as for an installed program.
    Q_INVOKABLE QString runFromAppImage(bool on) const;
    // A stand-in command first on PATH (a shell script body).
    Q_INVOKABLE QString addStandIn(const QString &name, const QString &script);
    // Runs a program to the end and returns its standard output.
    Q_INVOKABLE QString run(const QString &program, const QStringList &args) const;
    // Starts a program in the background and returns its pid (0 on failure).
    Q_INVOKABLE qint64 startDetached(const QString &program, const QStringList &args) const;
    Q_INVOKABLE bool kill(qint64 pid, int signal) const;
    // The settings store file of the program (for preparing or checking it).
    Q_INVOKABLE QString settingsFile() const;
    // Drops every key of the program's settings store.
    Q_INVOKABLE void clearSettings() const;
    // Whether `parent` owns `object` (its QObject parent), which the
    // documents do not show for objects that are not items.
    Q_INVOKABLE bool ownedBy(QObject *object, QObject *parent) const;
    // What assistive technology is told about an item: name, description,
    // role (a QAccessible::Role), focusable, actions and, where the item has
    // a value, value, minimum and maximum. Empty when the item has no
    // accessible interface.
    Q_INVOKABLE QVariantMap accessible(QObject *item) const;
    // Carries out an action by its name, as assistive technology does
    // (QAccessibleActionInterface names, such as "Press"); false when the
    // item offers no such action.
    Q_INVOKABLE bool doAccessibleAction(QObject *item, const QString &action) const;
    // Collects the toolkit's warnings, script errors in the documents among
    // them (Qt Quick Test does not fail on those), until takeWarnings(),
    // which ends the collection and returns what came.
    Q_INVOKABLE void collectWarnings();
    Q_INVOKABLE QStringList takeWarnings();
    // A supervision core of its own for one window, started as the program
    // starts it, writing to the test's journal; its tick every `periodMs`.
    Q_INVOKABLE QObject *startSupervisor(int periodMs = 3000);
    // The same, made but not started yet (start it with startSupervisor(made)).
    Q_INVOKABLE QObject *makeSupervisor(int periodMs = 3000);
    Q_INVOKABLE void startMade(QObject *supervisor);
    // Ends it (and its exchanges with the device).
    Q_INVOKABLE void endSupervisor(QObject *supervisor);
    // The device of the core behind a view made here, for a test that sends
    // its own commands (views only have named actions).
    Q_INVOKABLE QObject *realDevice(QObject *supervisor) const;

    QJournal *journal = nullptr;

private:
    struct Core;
    QHash<QObject *, Core *> m_cores;

    std::unique_ptr<Varnac3Test::StandInBin> m_bin;
    std::unique_ptr<Varnac3Test::MessageCollector> m_warnings;
};

// Prepares a Qt Quick Test run the way the program's entry point prepares its
// engine: isolated user folders, the program's identity, the registered types
// and the same context properties, plus "devsim" (the device simulator
// fixture, not started) and "testHelper".
class QmlTestSetup : public QObject
{
    Q_OBJECT
public:
    QmlTestSetup();
    ~QmlTestSetup() override;

public slots:
    void applicationAvailable();
    void qmlEngineAvailable(QQmlEngine *engine);
    void cleanupTestCase();

private:
    QJournal *m_journal = nullptr;
    SingleAppHandler *m_server = nullptr;
    DevSimFixture *m_devsim = nullptr;
    QmlTestHelper *m_helper = nullptr;
    // The journal's view for the pages, on a core that is never started.
    QObject *m_journalCore = nullptr;
    QObject *m_journalView = nullptr;
};
