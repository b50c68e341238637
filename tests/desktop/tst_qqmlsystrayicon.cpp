#include "qqmlsystrayicon.h"

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

#include <csignal>
#include <iterator>
#include <sys/types.h>

Q_DECLARE_METATYPE(QSystemTrayIcon::ActivationReason)

// Run through with-tray.sh: a private Xvfb with trayer as the tray host.
class tst_QQmlSystrayIcon : public QObject
{
    Q_OBJECT

private slots:
    void iconSourceAnnouncesEverySet();
    void menuKeepsCallOrder();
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
    const QImage shown = icon.icon().pixmap(8, 8).toImage();
    QCOMPARE(shown.pixelColor(4, 4), QImage(QStringLiteral(":/varnac3.png")).pixelColor(4, 4));

    icon.setIconResource(QStringLiteral("varnac3.png"));
    QCOMPARE(changed.count(), 2);

    icon.setIconResource(QStringLiteral("no_such_image.png"));
    QCOMPARE(changed.count(), 3);
    QCOMPARE(icon.iconResource(), QStringLiteral("no_such_image.png"));
    QVERIFY(icon.icon().isNull());
}

void tst_QQmlSystrayIcon::menuKeepsCallOrder()
{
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
    QCOMPARE(actions.size(), int(std::size(expected)));
    for (int i = 0; i < actions.size(); ++i) {
        QCOMPARE(actions[i]->isSeparator(), expected[i].separator);
        if (expected[i].separator)
            continue;
        QCOMPARE(actions[i]->text(), QString::fromLatin1(expected[i].text));
        QCOMPARE(actions[i]->data().toString(), QString::fromLatin1(expected[i].id));
    }

    // Entries and the menu go with the icon.
    QPointer<QAction> entry = actions.first();
    delete icon;
    QVERIFY(entry.isNull());
    QVERIFY(menu.isNull());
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
    emit icon.activated(reason);
    QCOMPARE(clicked.count(), clicks);
}

void tst_QQmlSystrayIcon::availableFollowsTheTrayHost()
{
    bool ok = false;
    const qint64 trayerPid = qEnvironmentVariable("VARNAC3_TRAYER_PID").toLongLong(&ok);
    QVERIFY2(ok && trayerPid > 0, "VARNAC3_TRAYER_PID is not set: run this test through with-tray.sh");

    QQmlSystrayIcon icon;
    icon.setIconResource(QStringLiteral("varnac3.png"));
    icon.setVisible(true);
    QVERIFY(icon.property("available").toBool());

    QCOMPARE(::kill(pid_t(trayerPid), SIGTERM), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!icon.property("available").toBool(), 10000);
    QVERIFY(!icon.available());
}

QTEST_MAIN(tst_QQmlSystrayIcon)
#include "tst_qqmlsystrayicon.moc"
