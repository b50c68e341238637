#pragma once

#include <QObject>
#include <QString>

// Keeps the desktop entry that starts the program at log-in, in
// ~/.config/autostart, and repairs its program path after a move.
class AutoStarter : public QObject
{
    Q_OBJECT

public:
    explicit AutoStarter(QObject *parent = nullptr);

    Q_INVOKABLE bool autostartSet() const;
    Q_INVOKABLE void setAutostart(bool on);
    Q_INVOKABLE void checkAutostart();

    // The Exec value for `path`: each % doubled; unchanged otherwise when it
    // holds no character that desktop entries reserve, else in double quotes
    // with a backslash before each ", `, $ and backslash, and then escaped as
    // any string value (so a literal $ reads \\$, and a line break \n
    // cannot split the line).
    static QString execValue(const QString &path);
    // The reverse of execValue(): the program path that an Exec value names
    // (%% read as %, any other field code dropped, as a launcher does).
    static QString unquotedExecValue(const QString &value);

private:
    static QString programPath();
    static QString autostartDir();
    static QString entryPath();
    static QString iconPath();
};
