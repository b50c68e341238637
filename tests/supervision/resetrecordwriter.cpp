// Records a withheld keep-alive in the reset record given as argument, as
// the program does, so that a test can do it as another user. Exit code 0
// when written; otherwise the error text on stderr and 1.
#include "resetrecord.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (app.arguments().size() != 2) {
        QTextStream(stderr) << "usage: resetrecordwriter RECORD\n";
        return 2;
    }
    ResetRecord record(app.arguments().at(1));
    ResetRecord::Withholding w;
    w.check = QStringLiteral("process");
    w.detail = QStringLiteral("process sshd is not running normally");
    w.since = QDateTime::currentDateTime();
    w.t1Seconds = 300;
    w.bootId = ResetRecord::currentBootId();
    QString error;
    if (!record.recordWithheld(w, &error)) {
        QTextStream(stderr) << error << '\n';
        return 1;
    }
    return 0;
}
