// The Debian package as built by CPack: what it holds and with which modes,
// its control data and dependencies, the verdicts of the validators and of
// lintian, and the installed program run from a scratch root.

#include "programhome.h"
#include "testenv.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QSvgRenderer>
#include <QtTest>

#include <csignal>

using Home = Varnac3Test::ProgramHome;

namespace {

// The code stays -1 unless the program ended by itself. A failed start, a timeout and a crash
// therefore all fail a check for 0, and no caller has to ask for them separately.
struct Run
{
    int code = -1;
    QString out;
    QString err;
    // Standard output comes first and standard error after it, whatever order the program wrote
    // them in. It serves the failure messages and the searches that must see both.
    QString all() const { return out + err; }
};

// Blocks until the program ends or the time is up, and never asserts: every failure comes back in
// the Run, so the caller must look at code. No shell is involved, so arguments with spaces or
// wildcards reach the program unchanged.
Run run(const QString &program, const QStringList &args, int timeoutMs = 120000,
        const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    Run r;
    // A program that is not on this machine ends here with code -1, an empty out and the reason in
    // err. Callers that read only out then get an empty string.
    if (!p.waitForStarted(10000)) {
        r.err = program + QStringLiteral(": ") + p.errorString();
        return r;
    }
    // After the kill, the second wait lets QProcess notice the end, so exitStatus() below is not
    // NormalExit and the code stays -1. What the program printed until then is still collected.
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        r.err = program + QStringLiteral(": did not finish in time");
    }
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    // Added to err instead of replacing it, so that the timeout message stays in front of the
    // program's own complaints.
    r.err += QString::fromUtf8(p.readAllStandardError());
    // QProcess gives a meaningful exit code only after a normal exit; after a crash the -1 must
    // stand.
    if (p.exitStatus() == QProcess::NormalExit)
        r.code = p.exitCode();
    return r;
}

// Every file the package must hold; `true` marks the programs.
const QList<QPair<QString, bool>> &expectedFiles()
{
    // The single list behind holdsFile() and holdsNothingElse(): a newly installed file fails the
    // second test until it is added here. The paths have no leading "./" or "/", which makes them
    // equal to the keys of m_listing and usable with installed().
    static const QList<QPair<QString, bool>> files{
        {QStringLiteral("usr/bin/varnac3"), true},
        {QStringLiteral("usr/bin/varnac3-devsim"), true},
        {QStringLiteral("usr/lib/varnac3/libvarnac3window.so"), false},
        {QStringLiteral("usr/share/applications/org.halberk.varnac3.desktop"), false},
        {QStringLiteral("usr/share/metainfo/org.halberk.varnac3.metainfo.xml"), false},
        {QStringLiteral("usr/share/icons/hicolor/scalable/apps/varnac3.svg"), false},
        {QStringLiteral("usr/share/icons/hicolor/48x48/apps/varnac3.png"), false},
        {QStringLiteral("usr/share/icons/hicolor/128x128/apps/varnac3.png"), false},
        {QStringLiteral("usr/share/icons/hicolor/256x256/apps/varnac3.png"), false},
        {QStringLiteral("usr/share/man/man1/varnac3.1.gz"), false},
        {QStringLiteral("usr/share/man/man1/varnac3-devsim.1.gz"), false},
        {QStringLiteral("usr/lib/udev/rules.d/70-varnac3.rules"), false},
        {QStringLiteral("usr/lib/systemd/user/varnac3.service"), false},
        {QStringLiteral("usr/share/doc/varnac3/copyright"), false},
        {QStringLiteral("usr/share/doc/varnac3/changelog.gz"), false},
    };
    return files;
}

} // namespace

// All tests share one package, built and unpacked by initTestCase(). QtTest runs that slot first
// and skips the others when it fails, so they may rely on m_deb, m_root and m_listing. They only
// read these, which keeps the tests independent of their order.
class TestPackage : public QObject
{
    Q_OBJECT

private:
    // Holds CPack's output and the unpacked tree, and is deleted with its content when the test
    // object goes.
    QTemporaryDir m_work;
    QString m_deb;
    // Stands for "/" of a machine with the package installed. It is filled by unpacking, not by
    // installing.
    QString m_root;
    // Path in the package -> "mode owner" as dpkg-deb lists them.
    QMap<QString, QString> m_listing;

    // The path must be relative: "usr/bin/varnac3" becomes m_root + "/usr/bin/varnac3".
    QString installed(const QString &path) const { return m_root + QLatin1Char('/') + path; }

    QString desktopFile() const
    {
        return installed(QStringLiteral("usr/share/applications/org.halberk.varnac3.desktop"));
    }

    QString desktopValue(const QString &key) const
    {
        // A desktop entry is close enough to an INI file for QSettings to read it. A missing file
        // or key reads as an empty string, so a caller that builds on the value has to check that
        // it is not empty.
        QSettings entry(desktopFile(), QSettings::IniFormat);
        entry.beginGroup(QStringLiteral("Desktop Entry"));
        return entry.value(key).toString();
    }

    QString controlField(const QString &field) const
    {
        // Asked for one field, dpkg-deb prints the bare value without the field's name. A failed
        // call is not reported here; it gives an empty string, which the comparisons of the
        // callers then refuse.
        return run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), m_deb, field}).out.trimmed();
    }

    // Package names in Depends, alternatives included, versions left out.
    QSet<QString> dependencies() const
    {
        QSet<QString> names;
        // Commas separate dependencies and bars separate alternatives, and both are cut here. "a
        // (>= 1), b | c" gives "a (>= 1)", "b" and "c"; the first word of each is the name, so the
        // set is a, b, c.
        const QStringList parts = controlField(QStringLiteral("Depends"))
                                      .split(QRegularExpression(QStringLiteral("[,|]")), Qt::SkipEmptyParts);
        for (const QString &part : parts)
            names.insert(part.trimmed().section(QLatin1Char(' '), 0, 0));
        return names;
    }

    // The Debian package that owns `path` on this machine.
    static QString owner(const QString &path)
    {
        // With /bin merged into /usr/bin, dpkg may know the file by its old name.
        QStringList names{path};
        // Cutting four characters removes "/usr": "/usr/bin/ping" is also looked up as
        // "/bin/ping".
        if (path.startsWith(QLatin1String("/usr/")))
            names << path.mid(4);
        for (const QString &name : qAsConst(names)) {
            const Run r = run(QStringLiteral("dpkg"), {QStringLiteral("-S"), name});
            // dpkg -S exits with an error when no package owns the name, and then the next name is
            // tried. A hit reads "package: path" or, for multi-arch packages, "package:amd64:
            // path". Cutting at the first colon leaves the bare name in both cases, which is the
            // form dependencies() returns.
            if (r.code == 0)
                return r.out.section(QLatin1Char(':'), 0, 0).trimmed();
        }
        return QString();
    }

    // The qmldir of a toolkit module as the engine finds it: versioned
    // folders first ("QtQuick/Controls.2"), then the plain one.
    static QString qmldirOf(const QString &module, const QString &major)
    {
        const QString base = QLibraryInfo::location(QLibraryInfo::Qml2ImportsPath) + QLatin1Char('/');
        const QStringList parts = module.split(QLatin1Char('.'));
        QStringList candidates;
        // The version is tried on the last part first and then moves left. "QtQuick.Controls" with
        // major 2 gives "QtQuick/Controls.2", "QtQuick.2/Controls" and, after the loop,
        // "QtQuick/Controls". The first folder with a qmldir wins, so the order decides which
        // package is found.
        for (int i = parts.size() - 1; i >= 0; --i) {
            QStringList versioned = parts;
            versioned[i] += QLatin1Char('.') + major;
            candidates << versioned.join(QLatin1Char('/'));
        }
        candidates << parts.join(QLatin1Char('/'));
        for (const QString &c : qAsConst(candidates)) {
            if (QFile::exists(base + c + QStringLiteral("/qmldir")))
                return base + c + QStringLiteral("/qmldir");
        }
        // Empty means that the toolkit has no such module. dependsOnImportedQmlModules() then
        // expects the program to register it.
        return QString();
    }

    // For the installed program: its own home, and its own folder first on PATH.
    QProcessEnvironment programEnvironment(const Home &home, const QString &platform) const
    {
        QProcessEnvironment env = home.environment(platform);
        // Only the scratch root's copy may answer, never one from the build tree.
        env.insert(QStringLiteral("PATH"), installed(QStringLiteral("usr/bin")) + QStringLiteral(":/usr/bin:/bin"));
        return env;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_work.isValid());
        // -B sends the package to the scratch folder. Packing gets ten minutes instead of the
        // default two. CPack's whole output is shown if it fails, since no other test can run
        // without the package.
        const Run cpack = run(QStringLiteral(VARNAC3_CPACK),
                              {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("--config"),
                               QStringLiteral(VARNAC3_CPACK_CONFIG), QStringLiteral("-B"), m_work.path()},
                              600000);
        QVERIFY2(cpack.code == 0, qPrintable(cpack.all()));

        const QString arch = run(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")}).out.trimmed();
        QVERIFY(!arch.isEmpty());
        // The name that ./build.sh package promises.
        m_deb = m_work.filePath(QStringLiteral("varnac3_%1_%2.deb").arg(QStringLiteral(VARNAC3_VERSION), arch));
        // The exact name is part of the test: a package built under another name, version or
        // architecture is not found here, even though CPack itself reported success.
        QVERIFY2(QFile::exists(m_deb), qPrintable(cpack.all()));

        const Run list = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), m_deb});
        QCOMPARE(list.code, 0);
        for (const QString &line : list.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            // A line of the listing has mode, owner/group, size, date, time and path, in this
            // order. Splitting at runs of spaces copes with the padding in front of the size.
            const QStringList f = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            // Exactly six fields also rules out symbolic links, which are listed as "name ->
            // target", and names with spaces: both would add fields and put something else at
            // index 5.
            QVERIFY2(f.size() == 6, qPrintable(line));
            QString path = f.at(5);
            // "./usr/bin/" becomes "usr/bin", without the slash that marks folders. The root
            // folder "./" becomes the empty key, so its mode is checked like that of the other
            // folders.
            path.remove(0, 2); // "./"
            if (path.endsWith(QLatin1Char('/')))
                path.chop(1);
            m_listing.insert(path, f.at(0) + QLatin1Char(' ') + f.at(1));
        }

        m_root = m_work.filePath(QStringLiteral("root"));
        // Unpacks the files without touching the package database or running maintainer scripts.
        // The copies belong to whoever runs the test, so owners are checked in m_listing and not
        // in this tree.
        const Run x = run(QStringLiteral("dpkg"), {QStringLiteral("-x"), m_deb, m_root});
        QVERIFY2(x.code == 0, qPrintable(x.all()));
    }

    void holdsFile_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("mode");
        // Each expected text has the same form as the values of m_listing: mode, a space, owner
        // and group. The two can then be compared as plain strings.
        for (const auto &file : expectedFiles())
            QTest::newRow(qPrintable(file.first)) << file.first
                                                  << (file.second ? QStringLiteral("-rwxr-xr-x root/root")
                                                                  : QStringLiteral("-rw-r--r-- root/root"));
    }

    void holdsFile()
    {
        QFETCH(QString, path);
        QFETCH(QString, mode);
        QVERIFY2(m_listing.contains(path), qPrintable(QStringList(m_listing.keys()).join(QLatin1Char('\n'))));
        QCOMPARE(m_listing.value(path), mode);
        // The listing keeps no sizes, so the unpacked copy shows whether the file has any content.
        QVERIFY(QFileInfo(installed(path)).size() > 0);
    }

    // Nothing beyond the files above, and every folder open to all, owned by root.
    void holdsNothingElse()
    {
        QStringList expected;
        for (const auto &file : expectedFiles())
            expected << file.first;
        QStringList files;
        // The first letter of the mode tells folders from the rest. Folders are not named in
        // expectedFiles(), so a new one needs no entry there, but it must have the common mode and
        // owner.
        for (auto it = m_listing.cbegin(); it != m_listing.cend(); ++it) {
            if (it.value().startsWith(QLatin1Char('d')))
                QCOMPARE(it.value(), QStringLiteral("drwxr-xr-x root/root"));
            else
                files << it.key();
        }
        // The map yields its keys sorted, while the expected list has the order in which it was
        // written. Once both are sorted, the comparison points at the first path that is missing
        // or too many.
        expected.sort();
        files.sort();
        QCOMPARE(files, expected);
    }

    void controlFields_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("expected");
        // QtTest turns plain string literals into QString for these columns, so they need no
        // wrapping.
        QTest::newRow("Package") << "Package" << "varnac3";
        QTest::newRow("Version") << "Version" << VARNAC3_VERSION;
        QTest::newRow("Architecture")
            << "Architecture" << run(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")}).out.trimmed();
    }

    void controlFields()
    {
        QFETCH(QString, field);
        QFETCH(QString, expected);
        QCOMPARE(controlField(field), expected);
    }

    // Every Qt QML module that a document imports is a dependency: the
    // library scan cannot see them. Modules that the program registers itself
    // have no folder in the toolkit's import path.
    void dependsOnImportedQmlModules()
    {
        const QSet<QString> depends = dependencies();
        // Loaded as text, not compiled in: the test later looks for module names between quotes in
        // it.
        const QString registrations =
            QString::fromUtf8(Varnac3Test::readFile(QStringLiteral(VARNAC3_SOURCE_DIR "/src/app/qmltypes.cpp")));
        // "import QtQuick.Controls 2.15" yields "QtQuick.Controls" and "2"; the minor version
        // plays no part in the folder names. Imports of a quoted folder or script do not match,
        // because the name must begin with a letter.
        const QRegularExpression importLine(QStringLiteral("^import\\s+([A-Za-z][\\w.]*)\\s+(\\d+)\\."),
                                            QRegularExpression::MultilineOption);
        // module -> major version
        QMap<QString, QString> modules;
        QDirIterator it(QStringLiteral(VARNAC3_SOURCE_DIR "/src"), {QStringLiteral("*.qml")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            auto m = importLine.globalMatch(QString::fromUtf8(Varnac3Test::readFile(it.next())));
            while (m.hasNext()) {
                const auto match = m.next();
                // The map keeps one entry per module however many documents import it, so each
                // module is looked up once.
                modules.insert(match.captured(1), match.captured(2));
            }
        }
        // Proves that the scan worked. With a wrong folder or pattern the map would be empty and
        // the loop below would pass without checking anything.
        QVERIFY(modules.contains(QStringLiteral("QtQuick.Controls")));
        for (auto m = modules.cbegin(); m != modules.cend(); ++m) {
            const QString qmldir = qmldirOf(m.key(), m.value());
            if (qmldir.isEmpty()) {
                // The name is searched with its quotes, so that a module called "A.B" is not taken
                // as registered just because "A.B.C" is.
                QVERIFY2(registrations.contains(QLatin1Char('"') + m.key() + QLatin1Char('"')),
                         qPrintable(m.key() + QStringLiteral(": neither a toolkit module nor registered by the program")));
                continue;
            }
            // The owner is looked up on the machine that runs the test, so the QML modules must be
            // installed there from Debian packages.
            const QString package = owner(qmldir);
            QVERIFY2(!package.isEmpty(), qPrintable(qmldir));
            QVERIFY2(depends.contains(package),
                     qPrintable(QStringLiteral("import %1 %2 needs %3").arg(m.key(), m.value(), package)));
        }
    }

    // The commands the health checks run, and the libraries the programs link.
    void dependsOn_data()
    {
        QTest::addColumn<QString>("file");
        // findExecutable() returns an empty string when the command is missing. dependsOn() turns
        // that into a failure, not a skip.
        QTest::newRow("ping") << QStandardPaths::findExecutable(QStringLiteral("ping"));
        QTest::newRow("ps") << QStandardPaths::findExecutable(QStringLiteral("ps"));
        QTest::newRow("QtCore") << QLibraryInfo::location(QLibraryInfo::LibrariesPath) + QStringLiteral("/libQt5Core.so.5");
        QTest::newRow("QtSerialPort")
            << QLibraryInfo::location(QLibraryInfo::LibrariesPath) + QStringLiteral("/libQt5SerialPort.so.5");
    }

    void dependsOn()
    {
        QFETCH(QString, file);
        QVERIFY2(!file.isEmpty(), "not on this machine");
        // The library names are links to files with a longer version. Following them asks dpkg for
        // the owner of the real file, in the spelling without links.
        const QString package = owner(QFileInfo(file).canonicalFilePath());
        QVERIFY2(!package.isEmpty(), qPrintable(file));
        QVERIFY2(dependencies().contains(package),
                 qPrintable(package + QStringLiteral(" missing from Depends: ") + controlField(QStringLiteral("Depends"))));
    }

    void validator_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("args");
        // Data functions run after initTestCase(), so m_root is already set when these paths are
        // built.
        QTest::newRow("desktop entry") << "desktop-file-validate" << QStringList{desktopFile()};
        // The whole tree: also finds a launchable whose desktop entry is missing.
        QTest::newRow("software metadata")
            << "appstreamcli" << QStringList{QStringLiteral("validate-tree"), QStringLiteral("--no-net"), m_root};
    }

    void validator()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, args);
        const Run r = run(program, args);
        QVERIFY2(r.code == 0, qPrintable(r.all()));
        // The exit code alone does not settle it: the word "error" in any spelling of upper and
        // lower case, on either stream, fails the row too.
        QVERIFY2(!r.all().contains(QStringLiteral("error"), Qt::CaseInsensitive), qPrintable(r.all()));
    }

    void lintianFindsNoErrors()
    {
        // The display limit is lifted so that a tag that occurs many times is printed for each
        // place.
        const Run r = run(QStringLiteral("lintian"), {QStringLiteral("--no-tag-display-limit"), m_deb}, 300000);
        const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString &line : lines) {
            // Warnings are copied to the test log for the reader, but do not fail the test.
            if (line.startsWith(QLatin1String("W:")))
                qInfo().noquote() << line;
        }
        QVERIFY2(!r.out.contains(QRegularExpression(QStringLiteral("^E:"), QRegularExpression::MultilineOption)),
                 qPrintable(r.all()));
        // 0: clean; 2: tags below the failure level. Anything else is lintian failing.
        QVERIFY2(r.code == 0 || r.code == 2, qPrintable(r.all()));
    }

    void versionEverywhere_data()
    {
        QTest::addColumn<QString>("source");
        QTest::newRow("program") << "program";
        QTest::newRow("metadata release") << "metadata";
        QTest::newRow("change log") << "changelog";
    }

    void versionEverywhere()
    {
        QFETCH(QString, source);
        QString version;
        if (source == QLatin1String("program")) {
            Home home;
            const Run r = run(installed(QStringLiteral("usr/bin/varnac3")), {QStringLiteral("--version")}, 30000,
                              programEnvironment(home, QStringLiteral("offscreen")));
            QVERIFY2(r.code == 0, qPrintable(r.all()));
            // The multi-line option lets the pattern match one whole line, so other output before
            // or after it does no harm. The version is the rest of that line and must not contain
            // a space.
            const auto m = QRegularExpression(QStringLiteral("^USB Varnacle (\\S+)$"), QRegularExpression::MultilineOption)
                               .match(r.out);
            QVERIFY2(m.hasMatch(), qPrintable(r.all()));
            version = m.captured(1);
        } else if (source == QLatin1String("metadata")) {
            const QString xml = QString::fromUtf8(
                Varnac3Test::readFile(installed(QStringLiteral("usr/share/metainfo/org.halberk.varnac3.metainfo.xml"))));
            // Releases are listed newest first.
            version = QRegularExpression(QStringLiteral("<release version=\"([^\"]+)\"")).match(xml).captured(1);
        } else {
            // The argument after the script becomes $0, so the path needs no quoting inside the
            // script. The pipe's exit code is that of head, so the text is judged instead: if zcat
            // fails, nothing matches and the version stays empty.
            const Run r = run(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("zcat \"$0\" | head -n 1"),
                                                     installed(QStringLiteral("usr/share/doc/varnac3/changelog.gz"))});
            version = QRegularExpression(QStringLiteral("^varnac3 \\(([^)]+)\\)")).match(r.out).captured(1);
        }
        QCOMPARE(version, QStringLiteral(VARNAC3_VERSION));
    }

    // The launcher names an installed program and an icon drawn at every size.
    void launcherTargets()
    {
        // Only the program's name counts here: "varnac3 %U" gives "varnac3".
        const QString exec = desktopValue(QStringLiteral("Exec")).section(QLatin1Char(' '), 0, 0);
        QVERIFY(!exec.isEmpty());
        QVERIFY(QFileInfo(installed(QStringLiteral("usr/bin/") + exec)).isExecutable());
        QCOMPARE(desktopValue(QStringLiteral("TryExec")), exec);

        const QString icon = desktopValue(QStringLiteral("Icon"));
        QVERIFY(!icon.isEmpty());
        const QString theme = installed(QStringLiteral("usr/share/icons/hicolor/"));
        const QImage reference(theme + QStringLiteral("256x256/apps/") + icon + QStringLiteral(".png"));
        // An image that is missing or cannot be read has size 0 x 0, so this check also covers
        // loading.
        QCOMPARE(reference.size(), QSize(256, 256));
        for (int size : {48, 128}) {
            // arg() replaces both places of %1 with the same number: 48 gives "48x48/apps/".
            const QImage png(theme + QStringLiteral("%1x%1/apps/").arg(size) + icon + QStringLiteral(".png"));
            QCOMPARE(png.size(), QSize(size, size));
        }

        // The scalable icon is the same picture: rendered at 256 it matches the PNG.
        QSvgRenderer svg(theme + QStringLiteral("scalable/apps/") + icon + QStringLiteral(".svg"));
        QVERIFY(svg.isValid());
        QCOMPARE(svg.viewBox().size(), QSize(100, 100));
        QImage rendered(256, 256, QImage::Format_ARGB32);
        // A new QImage has undefined content. Without the fill, pixels that the drawing leaves
        // open would differ at random.
        rendered.fill(Qt::transparent);
        QPainter p(&rendered);
        p.setRenderHint(QPainter::Antialiasing);
        // Stretches the 100 x 100 view box over the whole image, a factor of 2.56 in both
        // directions.
        svg.render(&p);
        p.end();
        const QImage ref = reference.convertToFormat(QImage::Format_ARGB32);
        // Sums the differences of all 256 * 256 * 4 = 262144 channel values. The average, rounded
        // down, must stay below 4 of 255: a sum of 1000000 gives 3 and passes, 1048576 gives 4 and
        // fails.
        qint64 difference = 0;
        for (int y = 0; y < 256; ++y) {
            for (int x = 0; x < 256; ++x) {
                const QRgb a = rendered.pixel(x, y), b = ref.pixel(x, y);
                difference += qAbs(qRed(a) - qRed(b)) + qAbs(qGreen(a) - qGreen(b)) + qAbs(qBlue(a) - qBlue(b))
                              + qAbs(qAlpha(a) - qAlpha(b));
            }
        }
        // Anti-aliasing may differ at edges; a different drawing differs everywhere.
        QVERIFY2(difference / (256 * 256 * 4) < 4, qPrintable(QString::number(difference / (256.0 * 256 * 4))));
    }

    // The user unit starts the program where the package puts it, not where
    // the build tree or a staging folder had it.
    void serviceUnitStartsPackagedProgram()
    {
        const QString unit = QString::fromUtf8(
            Varnac3Test::readFile(installed(QStringLiteral("usr/lib/systemd/user/varnac3.service"))));
        const auto m = QRegularExpression(QStringLiteral("^ExecStart=(\\S+)"), QRegularExpression::MultilineOption)
                           .match(unit);
        QVERIFY2(m.hasMatch(), qPrintable(unit));
        QCOMPARE(m.captured(1), QStringLiteral("/usr/bin/varnac3"));
        // The slash at the front is cut because installed() adds its own: "/usr/bin/varnac3" is
        // looked up as "usr/bin/varnac3" below m_root.
        QVERIFY(QFileInfo(installed(m.captured(1).mid(1))).isExecutable());
    }

    // Window managers and docks match the running window to its launcher
    // through StartupWMClass; the window's real WM_CLASS decides.
    void launcherMatchesWindow()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"),
                 qPrintable(QStringLiteral("no X display: ") + qEnvironmentVariable("VARNAC3_NO_TRAY")));
        Home home;
        QProcess program;
        // The xcb platform makes the window a real X window, which xdotool and xprop can see.
        program.setProcessEnvironment(programEnvironment(home, QStringLiteral("xcb")));
        program.start(installed(QStringLiteral("usr/bin/varnac3")), QStringList());
        QVERIFY(program.waitForStarted(10000));

        QString wmClass;
        QElapsedTimer t;
        t.start();
        // Looks about five times a second until a class is found. It gives up after 20 seconds, or
        // at once when the program has ended, since no window can appear then.
        while (wmClass.isEmpty() && t.elapsed() < 20000 && program.state() == QProcess::Running) {
            const Run windows = run(QStringLiteral("xdotool"),
                                    {QStringLiteral("search"), QStringLiteral("--pid"),
                                     QString::number(program.processId())});
            // A program may own several X windows, some without WM_CLASS, so each one is asked
            // until one answers.
            for (const QString &id : windows.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
                const Run prop = run(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("WM_CLASS")});
                // The property holds two strings, the instance name and the class. Only the second
                // is captured, because that is the one compared with StartupWMClass.
                const auto m = QRegularExpression(QStringLiteral("WM_CLASS\\(STRING\\) = \"[^\"]*\", \"([^\"]*)\""))
                                   .match(prop.out);
                if (m.hasMatch()) {
                    wmClass = m.captured(1);
                    break;
                }
            }
            if (wmClass.isEmpty())
                QTest::qWait(200);
        }
        const QString output = QString::fromLocal8Bit(program.readAllStandardError());
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        // The program is stopped before the checks below, because a failed check leaves the
        // function at once. It gets 20 seconds to end after SIGTERM and is killed after that.
        if (!program.waitForFinished(20000))
            program.kill();
        QVERIFY2(!wmClass.isEmpty(), qPrintable(QStringLiteral("no window with a WM_CLASS:\n") + output));
        QCOMPARE(desktopValue(QStringLiteral("StartupWMClass")), wmClass);
    }

    // Every option each program accepts is described in its manual page.
    void manualPageCoversOptions_data()
    {
        QTest::addColumn<QString>("program");
        // An option that is known to exist. Finding it in the help proves that the pattern read
        // the options; an empty list would let the loop over them pass.
        QTest::addColumn<QString>("someOption");
        QTest::newRow("varnac3") << "varnac3" << "lang";
        QTest::newRow("simulator") << "varnac3-devsim" << "pieces";
    }

    void manualPageCoversOptions()
    {
        QFETCH(QString, program);
        QFETCH(QString, someOption);

        Home home;
        const Run help = run(installed(QStringLiteral("usr/bin/") + program), {QStringLiteral("--help")}, 30000,
                             programEnvironment(home, QStringLiteral("offscreen")));
        QVERIFY2(help.code == 0, qPrintable(help.all()));
        QStringList options;
        // Collects each long option that the help mentions, also inside descriptions. Duplicates
        // only repeat a check.
        auto m = QRegularExpression(QStringLiteral("--([a-z][a-z-]*)")).globalMatch(help.out);
        while (m.hasNext())
            options << m.next().captured(1);
        QVERIFY2(options.contains(someOption), qPrintable(help.out));

        const Run page = run(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("zcat \"$0\""),
                                                   installed(QStringLiteral("usr/share/man/man1/%1.1.gz").arg(program))});
        QVERIFY2(page.code == 0, qPrintable(page.all()));
        // Manual pages may write a hyphen as "\-", so "\-\-lang" is turned into "--lang" first.
        // The text is copied because replace() changes the string in place.
        const QString text = QString(page.out).replace(QStringLiteral("\\-"), QStringLiteral("-"));
        for (const QString &option : qAsConst(options)) {
            // The look-ahead refuses a longer option: "--lang" is not covered by a page that has
            // only "--language".
            QVERIFY2(text.contains(QRegularExpression(QStringLiteral("--") + option + QStringLiteral("(?![a-z-])"))),
                     qPrintable(QStringLiteral("--") + option + QStringLiteral(" is not in the manual page")));
        }
        if (program != QLatin1String("varnac3"))
            return;

        // And every environment variable it reads.
        const QRegularExpression read(QStringLiteral("(?:qgetenv|qEnvironmentVariable\\w*)\\(\"([A-Z0-9_]+)\"\\)"));
        QSet<QString> variables;
        QDirIterator it(QStringLiteral(VARNAC3_SOURCE_DIR "/src"), {QStringLiteral("*.cpp")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            auto v = read.globalMatch(QString::fromUtf8(Varnac3Test::readFile(it.next())));
            while (v.hasNext())
                variables.insert(v.next().captured(1));
        }
        // As with the QML imports, one known name shows that the scan found something to check.
        QVERIFY(variables.contains(QStringLiteral("VARNAC3_EXTRA_PORTS")));
        // Cuts out the part between the ENVIRONMENT heading and the next heading, so a variable
        // mentioned elsewhere in the page does not count.
        const QString environment = text.section(QStringLiteral(".SH ENVIRONMENT"), 1).section(QStringLiteral(".SH "), 0, 0);
        // The line break belongs to the search text: it keeps a variable from passing because its
        // name begins a longer one.
        for (const QString &variable : qAsConst(variables))
            QVERIFY2(environment.contains(QStringLiteral(".B ") + variable + QLatin1Char('\n')),
                     qPrintable(variable + QStringLiteral(" is not in the manual page's ENVIRONMENT")));
    }
};

// The class with Q_OBJECT lives in this .cpp, so the moc file has to be included after it;
// otherwise the meta-object is missing at link time.
QTEST_MAIN(TestPackage)
#include "tst_package.moc"
