/*
 * Groups running processes by executable path and offers one row per path. reload() empties the
 * model and starts the enumeration in the thread pool; when the watcher reports its end,
 * procEnumerated() groups and sorts the result and fills the model. m_rows holds each distinct
 * path once, in display order, and m_processes holds the records under the same paths, so both
 * change together between the begin and end calls.
 */
#include "systemprocesslistmodel.h"

#include <QBrush>
#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QThread>
#include <QtConcurrent>

#include <algorithm>

namespace {
// One of these bits is enough: the mask is 8 + 32 + 64 = 104, so Waiting with Stopped (2 + 8 = 10)
// meets it in bit 8.
constexpr qint32 kFailedMask = SystemProcess::Stopped | SystemProcess::Dead | SystemProcess::Zombie;
}

bool path_less_than(const QString &a, const QString &b)
{
    return QFileInfo(a).fileName().toLower() < QFileInfo(b).fileName().toLower();
}

SystemProcessListModel::SystemProcessListModel(QObject *parent)
    : QAbstractListModel(parent)
{
    connect(&m_watcher, &QFutureWatcher<QList<SystemProcess>>::finished,
            this, &SystemProcessListModel::procEnumerated);
}

SystemProcessListModel::~SystemProcessListModel()
{
    // The result would land in a model that is going away.
    disconnect(&m_watcher, nullptr, this, nullptr);
    // A plain function run by QtConcurrent cannot be cancelled, so its end is awaited in steps of
    // 100 ms.
    while (m_watcher.isRunning()) {
        qWarning() << "SysProc async task is still running - wait";
        QCoreApplication::processEvents();
        QThread::msleep(100);
    }
}

int SystemProcessListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows.size();
}

SystemProcessListModel::Status SystemProcessListModel::rowStatus(const QString &path) const
{
    bool anyBit = false;
    // Entries with equal keys sit next to each other in a QMultiHash, so the walk ends at the
    // first other key. One failed process marks the whole row: statuses 0 and 2 give Running, 0
    // and 10 NotResponding.
    for (auto it = m_processes.constFind(path); it != m_processes.cend() && it.key() == path; ++it) {
        if (it->status & kFailedMask)
            return NotResponding;
        anyBit = anyBit || it->status != 0;
    }
    return anyBit ? Running : Unknown;
}

QVariant SystemProcessListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_rows.size())
        return QVariant();

    const QString &path = m_rows.at(index.row());
    switch (role) {
    case NameRole:
        // With several processes under one path, value() takes the one inserted last.
        return m_processes.value(path).name;
    case PathRole:
        return path;
    case CountRole:
        return int(m_processes.count(path));
    case MemoryRole: {
        double sum = 0;
        for (auto it = m_processes.constFind(path); it != m_processes.cend() && it.key() == path; ++it)
            sum += it->memory;
        return sum;
    }
    case StatusRole:
        return int(rowStatus(path));
    case Qt::DisplayRole:
        return QStringLiteral("%1 (%2)").arg(m_processes.value(path).name, QString::number(m_processes.count(path)));
    case Qt::DecorationRole:
        return QBrush(rowStatus(path) == NotResponding ? Qt::red : Qt::green);
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> SystemProcessListModel::roleNames() const
{
    return {
        {NameRole, "pname"},
        {PathRole, "ppath"},
        {CountRole, "pcount"},
        {MemoryRole, "pmem"},
        {StatusRole, "pstat"},
    };
}

void SystemProcessListModel::reload()
{
    if (m_watcher.isRunning()) {
        qWarning() << "Cannot reload model - update pending";
        return;
    }

    // An empty model has no last row, and the range 0 to -1 would be invalid.
    if (!m_rows.isEmpty()) {
        beginRemoveRows(QModelIndex(), 0, m_rows.size() - 1);
        m_processes.clear();
        m_rows.clear();
        endRemoveRows();
    }

    m_watcher.setFuture(QtConcurrent::run(&SystemProcess::systemProcesses));
}

void SystemProcessListModel::procEnumerated()
{
    // A finish notice of an earlier run can still be queued when a new run
    // has begun; only the run being watched may fill the model.
    if (!m_watcher.future().isFinished())
        return;

    const QList<SystemProcess> found = m_watcher.future().result();
    // A second notice for a finished run replaces the rows instead of adding to them.
    if (!m_rows.isEmpty()) {
        beginRemoveRows(QModelIndex(), 0, m_rows.size() - 1);
        m_processes.clear();
        m_rows.clear();
        endRemoveRows();
    }
    if (!found.isEmpty()) {
        QMultiHash<QString, SystemProcess> processes;
        QStringList rows;
        for (const SystemProcess &p : found) {
            // Tested before the insert, so a path shared by several processes becomes one row.
            if (!processes.contains(p.path))
                rows.append(p.path);
            processes.insert(p.path, p);
        }
        std::sort(rows.begin(), rows.end(), path_less_than);

        beginInsertRows(QModelIndex(), 0, rows.size() - 1);
        m_processes = processes;
        m_rows = rows;
        endInsertRows();
    }
    // Sent for an empty result too, so listeners learn that the run has ended.
    emit reloaded();
}
