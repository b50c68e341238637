import QtQuick 2.10
import Settings 1.0
import "qrc:/"

// Stands in for the main window around the Settings tab: the real settings
// object, and a serialCommand that records what the tab sends.
Item {
    id: harness
    width: 580
    height: 492

    property var sent: []
    property alias page2: page2
    property alias settings: settings

    function serialCommand(cmd) {
        sent = sent.concat([cmd])
    }

    Settings {
        id: settings
    }

    Page2 {
        id: page2
        anchors.fill: parent
    }
}
