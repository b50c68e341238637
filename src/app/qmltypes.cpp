/*
 * Ties C++ classes to the module, version and name under which QML documents import them, in one
 * function that fills the QML type system shared by the whole process. Types that documents may
 * instantiate come first, then those whose objects only C++ can create.
 */
#include "qmltypes.h"

#include "appupdater.h"
#include "autostarter.h"
#include "localfile.h"
#include "qjournal.h"
#include "qlchannelserial.h"
#include "qqmlsystrayicon.h"
#include "settings.h"
#include "singleapphandler.h"
#include "statuslamp.h"
#include "coreviews.h"
#include "systemprocess.h"
#include "systemprocesslistmodel.h"
#include "updater.h"

#include <QtQml>

namespace Varnac3 {

void registerQmlTypes()
{
    qmlRegisterType<QlChannelSerial>("QlChannelSerial", 1, 0, "QlChannelSerial");
    // No object is made here: the engine calls LocalFile::create when a document first uses the
    // singleton, and then owns the result.
    qmlRegisterSingletonType<LocalFile>("LocalFile", 1, 0, "LocalFile", &LocalFile::create);
    qmlRegisterType<AutoStarter>("AutoStarter", 1, 0, "AutoStarter");
    qmlRegisterType<Settings>("Settings", 1, 0, "Settings");
    qmlRegisterType<Updater>("Updater", 1, 0, "Updater");
    qmlRegisterType<QQmlSystrayIcon>("halberk.qmlsystray", 1, 0, "QmlSystray");
    qmlRegisterType<SystemProcess>("halberk.systemprocess", 1, 0, "SystemProcess");
    // The QML name drops "List", so documents write SystemProcessModel; one import of
    // halberk.systemprocess 1.0 brings in this type and SystemProcess.
    qmlRegisterType<SystemProcessListModel>("halberk.systemprocess", 1, 0, "SystemProcessModel");
    qmlRegisterType<StatusLamp>("halberk.statuslamp", 1, 0, "StatusLamp");
    // Registered so that documents can use the type's name and its enums; declaring a Supervisor {
    // } element fails with the text given here.
    qmlRegisterUncreatableType<SupervisorView>("Varnac3.Supervision", 1, 0, "Supervisor",
                                               QStringLiteral("The view of the core is made by the program, once"));
    qmlRegisterUncreatableType<DeviceView>("Varnac3.Supervision", 1, 0, "WatchdogDevice",
                                           QStringLiteral("The device belongs to the core"));
    qmlRegisterUncreatableType<JournalView>("Varnac3.Supervision", 1, 0, "Journal",
                                            QStringLiteral("The journal belongs to the core"));
    qmlRegisterUncreatableType<SingleAppHandler>("halberk.SingleAppHandler", 1, 0, "SingleAppHandler",
                                                 QStringLiteral("Cannot create an instance of SingleAppHandler from QML"));
    // QML reports this text as the error when a document tries to create a QJournal.
    qmlRegisterUncreatableType<QJournal>("halberk.qjournal", 1, 0, "QJournal",
                                         QStringLiteral("Cannot create an instance of QJournal from QML"));
}

} // namespace Varnac3
