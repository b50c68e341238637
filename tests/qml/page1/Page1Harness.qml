import QtQuick 2.10
import Settings 1.0
import QlChannelSerial 1.0
import PingProcess 1.0
import ProcessWatcher 1.0
import "qrc:/"

// Stands in for the main window around the Main tab: the real settings,
// serial channel and probes under the window's ids, and a serialCommand that
// records each command and, when `forward` is set, writes it to the port the
// way the window does.
Item {
    id: harness
    width: 580
    height: 492

    property bool first_ack: false
    property bool connected_logged: true
    property bool forward: false
    property var sent: []
    property alias page1: page1
    property alias settings: settings
    property alias serial: serial
    property alias process: process
    property alias urlmaintimer: urlmaintimer

    function serialCommand(cmd) {
        sent = sent.concat([cmd])
        if (forward && serial.open(page1.portsCombo.currentText))
            serial.writeString(cmd)
    }

    Settings {
        id: settings
    }

    QlChannelSerial {
        id: serial
    }

    PingProcess {
        id: process
    }

    ProcessWatcher {
        id: watcher
    }

    Timer {
        id: urlmaintimer
        interval: 3000
        repeat: true
        running: false
    }

    Page1 {
        id: page1
        anchors.fill: parent
    }
}
