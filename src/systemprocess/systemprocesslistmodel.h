#pragma once

#include "systemprocess.h"

#include <QAbstractListModel>
#include <QFutureWatcher>
#include <QMultiHash>
#include <QStringList>

// One row per executable of the running processes of ordinary users; the
// enumeration runs on the global thread pool.
class SystemProcessListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Status {
        Unknown = 0,
        Running = 1,
        NotResponding = 2,
    };
    Q_ENUM(Status)

    enum Roles {
        NameRole = Qt::UserRole + 1,
        PathRole,
        CountRole,
        MemoryRole,
        StatusRole,
    };

    explicit SystemProcessListModel(QObject *parent = nullptr);
    ~SystemProcessListModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void reloaded();

public slots:
    void reload();

private slots:
    void procEnumerated();

private:
    Status rowStatus(const QString &path) const;

    QMultiHash<QString, SystemProcess> m_processes;
    QStringList m_rows;
    QFutureWatcher<QList<SystemProcess>> m_watcher;
};

// Orders executables by their lower-cased file name, folders ignored.
bool path_less_than(const QString &a, const QString &b);
