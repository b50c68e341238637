import QtQuick 2.10
import Settings 1.0
import "qrc:/"

// Stands in for the main window around the Main tab: a supervision core of its
// own, as the program makes it, and a record of every command the device is
// sent.
Item {
    id: harness
    width: 580
    height: 492

    // Started once the record of commands is in place: the start sends some.
    property QtObject supervisor: testHelper.makeSupervisor()
    readonly property QtObject device: supervisor ? supervisor.device : null
    property var sent: []
    property alias page1: page1
    property alias settings: settings

    Connections {
        target: testHelper.realDevice(harness.supervisor)
        function onCommandSent(command) { harness.sent = harness.sent.concat([command]) }
    }

    Settings {
        id: settings
    }

    Page1 {
        id: page1
        anchors.fill: parent
        supervisor: harness.supervisor
    }

    Component.onCompleted: testHelper.startMade(supervisor)
    Component.onDestruction: testHelper.endSupervisor(supervisor)
}
