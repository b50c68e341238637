#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

// A named, openable text connection. Implementations override the operations
// they support; the base answers every request with "nothing here".
class QlChannel : public QObject
{
    Q_OBJECT

public:
    explicit QlChannel(QObject *parent = nullptr);
    ~QlChannel() override;

    Q_INVOKABLE virtual QStringList channels();
    Q_INVOKABLE virtual bool open(const QString &name);
    Q_INVOKABLE virtual void close();
    Q_INVOKABLE virtual bool isOpen();
    Q_INVOKABLE virtual QString name();
    Q_INVOKABLE virtual bool writeString(const QString &s);

protected:
    QString m_name;
};
