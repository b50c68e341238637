// What the documents ask about a file before they hand it to the desktop: a
// regular file (or a link to one) is there to be opened, anything else is
// not; its URL keeps every character of the path.

#include "localfile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestLocalFile : public QObject
{
    Q_OBJECT

private slots:
    void exists_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("expected");

        QTest::newRow("regular file") << "file" << true;
        QTest::newRow("symlink to file") << "link-to-file" << true;
        QTest::newRow("directory") << "dir" << false;
        QTest::newRow("symlink to directory") << "link-to-dir" << false;
        QTest::newRow("dangling symlink") << "dangling" << false;
        QTest::newRow("missing") << "missing" << false;
        QTest::newRow("empty text") << "" << false;
    }

    void exists()
    {
        QFETCH(QString, entry);
        QFETCH(bool, expected);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile file(dir.filePath("file"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(QDir(dir.path()).mkdir("dir"));
        QVERIFY(QFile::link(dir.filePath("file"), dir.filePath("link-to-file")));
        QVERIFY(QFile::link(dir.filePath("dir"), dir.filePath("link-to-dir")));
        QVERIFY(QFile::link(dir.filePath("nowhere"), dir.filePath("dangling")));

        const QString path = entry.isEmpty() ? QString() : dir.filePath(entry);
        QCOMPARE(LocalFile::exists(path), expected);
        // The same answer through the meta-object, as documents call it.
        bool viaMeta = !expected;
        LocalFile files;
        QVERIFY(QMetaObject::invokeMethod(&files, "exists", Q_RETURN_ARG(bool, viaMeta), Q_ARG(QString, path)));
        QCOMPARE(viaMeta, expected);
    }

    // Characters a URL gives a meaning stay part of the file's path.
    void url_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("plain") << "/var/log/varnac3.log";
        QTest::newRow("hash") << "/tmp/a#b/varnac3.log";
        QTest::newRow("question mark") << "/tmp/a?b=1/varnac3.log";
        QTest::newRow("percent") << "/tmp/100%25/varnac3.log";
        QTest::newRow("space and letters of another script") << "/home/пользователь/my log.txt";
    }

    void url()
    {
        QFETCH(QString, path);
        const QUrl url = LocalFile::url(path);
        QVERIFY(url.isLocalFile());
        QCOMPARE(url.toLocalFile(), path);
        QVERIFY2(url.fragment().isEmpty() && url.query().isEmpty(), qPrintable(url.toString()));
    }
};

QTEST_GUILESS_MAIN(TestLocalFile)
#include "tst_localfile.moc"
