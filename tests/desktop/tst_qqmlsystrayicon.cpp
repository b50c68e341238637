/*
 * Drives the tray icon class as the documents and the desktop would and checks what comes out: the
 * image shown, the mark drawn on it, the menu, the signals and the available property. Each test
 * builds its own QQmlSystrayIcon, sets it through setters or properties, or triggers an action or
 * emits a signal by hand, then reads the result from a QSignalSpy or from pixels rendered out of
 * the icon. The tests share no members, but they do share the tray host process. Qt Test runs the
 * slots in the order they are declared, which is why the one that ends that process comes last.
 */
#include "qqmlsystrayicon.h"

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

#include <csignal>
#include <iterator>
#include <sys/types.h>

// QTest::addColumn() and QFETCH() carry values in a QVariant, so the enum must be known to the
// meta-type system before it can be a column.
Q_DECLARE_METATYPE(QSystemTrayIcon::ActivationReason)

// Run through with-tray.sh: a private Xvfb with trayer as the tray host.
class tst_QQmlSystrayIcon : public QObject
{
    Q_OBJECT

private slots:
    void iconSourceAnnouncesEverySet();
    void eachNameShowsItsOwnImage();
    // Qt Test pairs a slot with the one of the same name plus _data and runs it once for each row,
    // so the two names must change together.
    void markDrawnOverEveryImage_data();
    void markDrawnOverEveryImage();
    void menuKeepsCallOrder();
    void entryGreyedWithItsReason();
    void triggeredOnlyForNonEmptyIds_data();
    void triggeredOnlyForNonEmptyIds();
    void clickedOnlyOnPlainClick_data();
    void clickedOnlyOnPlainClick();
    // Kills the tray host, so it runs last.
    void availableFollowsTheTrayHost();
};

void tst_QQmlSystrayIcon::iconSourceAnnouncesEverySet()
{
    QQmlSystrayIcon icon;
    QCOMPARE(icon.iconResource(), QString());
    QSignalSpy changed(&icon, &QQmlSystrayIcon::iconChanged);

    // Through the property, as the window document sets it.
    QVERIFY(icon.setProperty("iconSource", QStringLiteral("varnac3.png")));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(icon.property("iconSource").toString(), QStringLiteral("varnac3.png"));
    QVERIFY(!icon.icon().isNull());
    // The sampled point has to lie inside both images: pixelColor() answers a position out of
    // range with an invalid colour, and two invalid colours compare equal.
    const QImage shown = icon.icon().pixmap(8, 8).toImage();
    QCOMPARE(shown.pixelColor(4, 4), QImage(QStringLiteral(":/varnac3.png")).pixelColor(4, 4));

    // The same name again still counts as a set: a setter that returned early on an unchanged
    // value would leave the count at 1.
    icon.setIconResource(QStringLiteral("varnac3.png"));
    QCOMPARE(changed.count(), 2);

    // A name without an image is announced and kept as the name, but it clears the icon instead of
    // leaving the previous image up.
    icon.setIconResource(QStringLiteral("no_such_image.png"));
    QCOMPARE(changed.count(), 3);
    QCOMPARE(icon.iconResource(), QStringLiteral("no_such_image.png"));
    QVERIFY(icon.icon().isNull());
}

void tst_QQmlSystrayIcon::eachNameShowsItsOwnImage()
{
    const auto image = [](const QIcon &icon) { return icon.pixmap(16, 16).toImage(); };
    const QImage idle = image(QIcon(QStringLiteral(":/varnac3.png")));
    // The images must differ, or a stale icon would go unnoticed.
    QVERIFY(idle != image(QIcon(QStringLiteral(":/varnac3_y.png"))));
    QVERIFY(idle != image(QIcon(QStringLiteral(":/varnac3_g.png"))));

    // As the keep-alive cycle sets them, round after round, with a missing one between.
    const char *const names[] = {"varnac3.png", "varnac3_y.png", "varnac3_g.png", "varnac3.png",
                                 "varnac3_y.png", "no_such_image.png", "varnac3_g.png", "varnac3.png"};
    // One icon goes through all the names, so that anything left over from the previous image
    // shows up in the next comparison.
    QQmlSystrayIcon icon;
    for (const char *name : names) {
        const QString path = QStringLiteral(":/") + QLatin1String(name);
        icon.setIconResource(QLatin1String(name));
        if (QFile::exists(path))
            QCOMPARE(image(icon.icon()), image(QIcon(path)));
        else
            QVERIFY(icon.icon().isNull());
    }
}

void tst_QQmlSystrayIcon::markDrawnOverEveryImage_data()
{
    QTest::addColumn<QString>("mark");
    QTest::addColumn<QColor>("badge"); // invalid: no badge
    QTest::newRow("fed: none") << QString() << QColor();
    QTest::newRow("withheld: red") << QStringLiteral("withheld") << QColor(0xc6, 0x28, 0x28);
    QTest::newRow("no watchdog: grey") << QStringLiteral("noDevice") << QColor(0x61, 0x61, 0x61);
    QTest::newRow("suspended: blue") << QStringLiteral("suspended") << QColor(0x15, 0x65, 0xc0);
    // This mark still announces a change, unlike the empty one in the first row, yet draws
    // nothing.
    QTest::newRow("unknown mark: none") << QStringLiteral("sparkles") << QColor();
}

// The mark sits in the lower right corner of whichever image the lamp's
// blink shows, and stays through the blink; the rest of the image is
// untouched.
void tst_QQmlSystrayIcon::markDrawnOverEveryImage()
{
    QFETCH(QString, mark);
    QFETCH(QColor, badge);
    const auto image = [](const QIcon &icon) {
        // Both images are brought to one pixel format, so that pixel() values can be compared
        // directly.
        return icon.pixmap(48, 48).toImage().convertToFormat(QImage::Format_ARGB32);
    };
    QQmlSystrayIcon icon;
    QSignalSpy markChanged(&icon, &QQmlSystrayIcon::markChanged);
    // Set before any image: drawn once one comes.
    QVERIFY(icon.setProperty("mark", mark));
    // Setting the empty mark on a fresh icon changes nothing and is not announced; iconSource, by
    // contrast, announces each set.
    QCOMPARE(markChanged.count(), mark.isEmpty() ? 0 : 1);
    QVERIFY(icon.icon().isNull());
    // The program's own drawings (the idle one here is a tiny stand-in).
    for (const char *name : {"varnac3_y.png", "varnac3_g.png", "varnac3_y.png"}) {
        icon.setIconResource(QLatin1String(name));
        const QImage plain = image(QIcon(QStringLiteral(":/") + QLatin1String(name)));
        const QImage shown = image(icon.icon());
        // The loops below use the same coordinates in both images, so the sizes must agree first.
        QCOMPARE(shown.size(), plain.size());
        // The badge's colour fills much of the lower right quarter and
        // nothing of the rest, which stays as it was.
        const QRect corner(shown.width() / 2, shown.height() / 2, shown.width() / 2, shown.height() / 2);
        // For a 48x48 image the corner spans 24 to 47 both ways, 576 pixels, so at least 58 of
        // them must have the badge's colour (58 * 10 > 576).
        int inCorner = 0, elsewhere = 0;
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = 0; x < shown.width(); ++x) {
                if (corner.contains(x, y)) {
                    // Only exact matches count; pixels blended at the badge's edge do not.
                    inCorner += badge.isValid() && shown.pixelColor(x, y).rgb() == badge.rgb();
                } else {
                    elsewhere += shown.pixel(x, y) != plain.pixel(x, y);
                }
            }
        }
        QCOMPARE(elsewhere, 0);
        if (badge.isValid())
            QVERIFY2(inCorner * 10 > corner.width() * corner.height(),
                     qPrintable(QStringLiteral("%1 of %2 pixels").arg(inCorner).arg(corner.width() * corner.height())));
        else
            QCOMPARE(shown, plain);
    }
    // Taken off again, the plain image returns under the same name.
    icon.setMark(QString());
    // The loop ended on varnac3_y.png, so that is the image to come back.
    QCOMPARE(image(icon.icon()), image(QIcon(QStringLiteral(":/varnac3_y.png"))));
    QCOMPARE(icon.iconResource(), QStringLiteral("varnac3_y.png"));
}

void tst_QQmlSystrayIcon::menuKeepsCallOrder()
{
    // On the heap, so that the test can delete it and watch what goes with it.
    auto *icon = new QQmlSystrayIcon;
    icon->addAction(QStringLiteral("Hide"), QStringLiteral("hide"));
    icon->addAction(QStringLiteral("Show"), QStringLiteral("show"));
    icon->addSeparator();
    icon->addAction(QStringLiteral("Test Reset"), QStringLiteral("T1"));
    icon->addSeparator();
    icon->addAction(QStringLiteral("Quit"), QStringLiteral("Q"));

    QPointer<QMenu> menu = icon->contextMenu();
    QVERIFY(menu);
    const QList<QAction *> actions = menu->actions();
    struct Expected { bool separator; const char *text; const char *id; };
    const Expected expected[] = {
        {false, "Hide", "hide"}, {false, "Show", "show"}, {true, "", ""},
        {false, "Test Reset", "T1"}, {true, "", ""}, {false, "Quit", "Q"},
    };
    // Checked before the loop, which indexes expected by the position in actions; a failed
    // QCOMPARE leaves the function.
    QCOMPARE(actions.size(), int(std::size(expected)));
    for (int i = 0; i < actions.size(); ++i) {
        QCOMPARE(actions[i]->isSeparator(), expected[i].separator);
        if (expected[i].separator)
            continue;
        QCOMPARE(actions[i]->text(), QString::fromLatin1(expected[i].text));
        // The id travels in the action's data().
        QCOMPARE(actions[i]->data().toString(), QString::fromLatin1(expected[i].id));
    }

    // Entries and the menu go with the icon.
    QPointer<QAction> entry = actions.first();
    delete icon;
    QVERIFY(entry.isNull());
    QVERIFY(menu.isNull());
}

// An entry that cannot act now is greyed and says why in its text; it
// comes back as it was. The menu opening is announced so that such entries
// are set at that moment.
void tst_QQmlSystrayIcon::entryGreyedWithItsReason()
{
    QQmlSystrayIcon icon;
    icon.addAction(QStringLiteral("View log"), QStringLiteral("L"));
    icon.addSeparator();
    icon.addAction(QStringLiteral("Quit"), QStringLiteral("Q"));
    // The pointer is kept across the setAction() calls, so the checks also show that the entry is
    // changed in place, not replaced.
    QAction *entry = icon.contextMenu()->actions().first();
    QSignalSpy triggered(&icon, &QQmlSystrayIcon::triggered);

    icon.setAction(QStringLiteral("L"), QStringLiteral("View log (logging is off)"), false);
    QCOMPARE(entry->text(), QStringLiteral("View log (logging is off)"));
    QVERIFY(!entry->isEnabled());
    QCOMPARE(icon.action(QStringLiteral("L")),
             (QVariantMap{{"text", QStringLiteral("View log (logging is off)")}, {"enabled", false}}));
    // The other entries are left alone; an unknown one changes nothing.
    QVERIFY(icon.action(QStringLiteral("Q")).value("enabled").toBool());
    icon.setAction(QStringLiteral("nothing"), QStringLiteral("x"), false);
    // An empty map shows that setting an unknown id did not create an entry.
    QVERIFY(icon.action(QStringLiteral("nothing")).isEmpty());

    icon.setAction(QStringLiteral("L"), QStringLiteral("View log"), true);
    entry->trigger();
    QCOMPARE(triggered.count(), 1);
    QCOMPARE(triggered.at(0).at(0).toString(), QStringLiteral("L"));

    QSignalSpy opening(&icon, &QQmlSystrayIcon::menuAboutToShow);
    // Emitted by hand, so the announcement is tested without opening a menu on the screen.
    emit icon.contextMenu()->aboutToShow();
    QCOMPARE(opening.count(), 1);
}

void tst_QQmlSystrayIcon::triggeredOnlyForNonEmptyIds_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("emitted");
    QTest::newRow("id") << QStringLiteral("hide") << true;
    QTest::newRow("blank id is still an id") << QStringLiteral(" ") << true;
    QTest::newRow("empty id") << QString() << false;
}

void tst_QQmlSystrayIcon::triggeredOnlyForNonEmptyIds()
{
    QFETCH(QString, id);
    QFETCH(bool, emitted);

    QQmlSystrayIcon icon;
    // A second entry with a different id, so that a signal carrying the wrong one would be
    // noticed.
    icon.addAction(QStringLiteral("Other"), QStringLiteral("other"));
    icon.addAction(QStringLiteral("Entry"), id);
    QSignalSpy triggered(&icon, &QQmlSystrayIcon::triggered);

    icon.contextMenu()->actions().last()->trigger();
    if (emitted) {
        QCOMPARE(triggered.count(), 1);
        QCOMPARE(triggered.first().first().toString(), id);
    } else {
        QCOMPARE(triggered.count(), 0);
    }
}

void tst_QQmlSystrayIcon::clickedOnlyOnPlainClick_data()
{
    QTest::addColumn<QSystemTrayIcon::ActivationReason>("reason");
    QTest::addColumn<int>("clicks");
    QTest::newRow("trigger") << QSystemTrayIcon::Trigger << 1;
    QTest::newRow("context") << QSystemTrayIcon::Context << 0;
    QTest::newRow("double click") << QSystemTrayIcon::DoubleClick << 0;
    QTest::newRow("middle click") << QSystemTrayIcon::MiddleClick << 0;
    QTest::newRow("unknown") << QSystemTrayIcon::Unknown << 0;
}

void tst_QQmlSystrayIcon::clickedOnlyOnPlainClick()
{
    QFETCH(QSystemTrayIcon::ActivationReason, reason);
    QFETCH(int, clicks);

    QQmlSystrayIcon icon;
    QSignalSpy clicked(&icon, &QQmlSystrayIcon::iconClicked);
    // Stands for the user's click, so each reason can be tested without mouse input.
    emit icon.activated(reason);
    QCOMPARE(clicked.count(), clicks);
}

void tst_QQmlSystrayIcon::availableFollowsTheTrayHost()
{
    bool ok = false;
    const qint64 trayerPid = qEnvironmentVariable("VARNAC3_TRAYER_PID").toLongLong(&ok);
    // The check for a positive number matters as much as ok: kill() takes zero or a negative pid
    // as a whole group of processes.
    QVERIFY2(ok && trayerPid > 0, "VARNAC3_TRAYER_PID is not set: run this test through with-tray.sh");

    QQmlSystrayIcon icon;
    icon.setIconResource(QStringLiteral("varnac3.png"));
    icon.setVisible(true);
    // Must be true before the host goes, or the wait below would pass without any change.
    QVERIFY(icon.property("available").toBool());

    // A result of 0 only means the signal was sent. The host ends some time later, so the next
    // line keeps the event loop running and asks again for up to 10 seconds.
    QCOMPARE(::kill(pid_t(trayerPid), SIGTERM), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!icon.property("available").toBool(), 10000);
    QVERIFY(!icon.available());
}

// QMenu and the pixmaps need a GUI application object, so the guiless main would not do here.
QTEST_MAIN(tst_QQmlSystrayIcon)
#include "tst_qqmlsystrayicon.moc"
