#pragma once

#include <QObject>
#include <QString>

class SettingsStore;

// The per-user settings store as the QML documents see it: values go in as
// text with a type hint and come out as text.
class Settings : public QObject
{
    Q_OBJECT

public:
    explicit Settings(QObject *parent = nullptr);

    Q_INVOKABLE QString read(QString key, QString defaultValue);
    Q_INVOKABLE QString read(QString key);
    Q_INVOKABLE void write(QString key, QString value, QString type);
    Q_INVOKABLE void write(QString key, QString value);
    Q_INVOKABLE bool hasKey(QString key);
    Q_INVOKABLE void reset(QString key);
    Q_INVOKABLE void remove(QString key);
    Q_INVOKABLE void flush();
    // Writes every setting to an INI file (".ini" added when missing). False,
    // with a warning, when the file could not be written.
    Q_INVOKABLE bool exportSettings(QString file);
    Q_INVOKABLE bool importSettings(QString file);

private:
    SettingsStore *m_store;
};
