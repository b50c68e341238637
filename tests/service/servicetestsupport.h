#pragma once

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QSocketNotifier>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace ServiceTest {

// A datagram socket bound the way the service manager binds the one it
// passes in NOTIFY_SOCKET: by default in a folder of its own, or at the
// address given, a path or "@name" for the abstract namespace. Every
// datagram that arrives is kept, in order.
class NotifySocket
{
public:
    explicit NotifySocket(const QByteArray &address = QByteArray())
    {
        m_address = address.isEmpty() ? QFile::encodeName(m_dir.filePath(QStringLiteral("notify"))) : address;
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const size_t n = size_t(qMin<int>(m_address.size(), sizeof(addr.sun_path)));
        std::memcpy(addr.sun_path, m_address.constData(), n);
        socklen_t length = sizeof(addr);
        if (m_address.startsWith('@')) {
            // Abstract names are matched on every byte of the address length.
            addr.sun_path[0] = '\0';
            length = socklen_t(offsetof(sockaddr_un, sun_path) + n);
        }
        m_bound = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr *>(&addr), length) == 0;
        if (m_bound) {
            m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read);
            QObject::connect(m_notifier, &QSocketNotifier::activated, [this] { drain(); });
        }
    }
    ~NotifySocket() { close(); }

    bool isBound() const { return m_bound; }
    // What NOTIFY_SOCKET holds for it.
    QByteArray address() const { return m_address; }
    QString path() const { return QFile::decodeName(m_address); }

    // Stops receiving; a path stays behind, as when a manager has gone.
    void close()
    {
        delete m_notifier;
        m_notifier = nullptr;
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    // Lets a program running as another user send to it.
    void openToEveryone()
    {
        ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
        ::chmod(m_address.constData(), 0777);
    }

    // Reads what has arrived so far and returns everything received.
    QStringList messages()
    {
        drain();
        return m_messages;
    }
    QStringList take()
    {
        drain();
        const QStringList out = m_messages;
        m_messages.clear();
        return out;
    }

private:
    void drain()
    {
        char buf[4096];
        while (m_fd >= 0) {
            const ssize_t n = ::recv(m_fd, buf, sizeof(buf), 0);
            if (n < 0)
                break;
            m_messages << QString::fromUtf8(buf, int(n));
        }
    }

    QTemporaryDir m_dir;
    QByteArray m_address;
    int m_fd = -1;
    bool m_bound = false;
    QSocketNotifier *m_notifier = nullptr;
    QStringList m_messages;
};

// A metrics file as the Prometheus client's parser reads it.
struct Metrics
{
    QString error;                      // empty when the parser accepted the file
    QMap<QString, double> samples;      // key(): name{label=value,...}, labels sorted
    QMap<QString, QString> types;       // family name -> type
    QMap<QString, QString> helps;       // family name -> help text

    static QString key(const QString &name, const QMap<QString, QString> &labels)
    {
        if (labels.isEmpty())
            return name;
        QStringList parts;
        for (auto it = labels.cbegin(); it != labels.cend(); ++it)
            parts << it.key() + QLatin1Char('=') + it.value();
        return name + QLatin1Char('{') + parts.join(QLatin1Char(',')) + QLatin1Char('}');
    }

    double value(const QString &k, double missing = -1) const { return samples.value(k, missing); }

    static Metrics read(const QString &file)
    {
        Metrics m;
        QProcess p;
        p.start(QStringLiteral(VARNAC3_PYTHON), {QStringLiteral(VARNAC3_METRICS_PARSER), file});
        if (!p.waitForFinished(20000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            m.error = QStringLiteral("parser failed: ") + QString::fromUtf8(p.readAllStandardError());
            return m;
        }
        const QJsonArray families = QJsonDocument::fromJson(p.readAllStandardOutput()).array();
        for (const QJsonValue &f : families) {
            const QJsonObject fo = f.toObject();
            m.types.insert(fo.value(QStringLiteral("name")).toString(), fo.value(QStringLiteral("type")).toString());
            m.helps.insert(fo.value(QStringLiteral("name")).toString(), fo.value(QStringLiteral("help")).toString());
            for (const QJsonValue &s : fo.value(QStringLiteral("samples")).toArray()) {
                const QJsonObject so = s.toObject();
                QMap<QString, QString> labels;
                const QJsonObject lo = so.value(QStringLiteral("labels")).toObject();
                for (auto it = lo.begin(); it != lo.end(); ++it)
                    labels.insert(it.key(), it.value().toString());
                m.samples.insert(key(so.value(QStringLiteral("name")).toString(), labels),
                                 so.value(QStringLiteral("value")).toDouble());
            }
        }
        return m;
    }
};

} // namespace ServiceTest
