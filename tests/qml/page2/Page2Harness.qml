import QtQuick 2.10
import Settings 1.0
import "qrc:/"

// Stands in for the main window around the Settings tab: a device of a
// supervision core that is not started (no port), and a record of every
// command the tab has it send.
Item {
    id: harness
    width: 580
    height: 492

    property QtObject supervisor: testHelper.makeSupervisor()
    readonly property QtObject device: supervisor ? supervisor.device : null
    property var sent: []
    property alias page2: page2
    property alias settings: settings

    Connections {
        target: testHelper.realDevice(harness.supervisor)
        function onCommandSent(command) { harness.sent = harness.sent.concat([command]) }
    }

    Settings {
        id: settings
    }

    Page2 {
        id: page2
        anchors.fill: parent
        device: harness.device
    }

    Component.onDestruction: testHelper.endSupervisor(supervisor)
}
