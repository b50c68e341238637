import QtQuick 2.10
import Settings 1.0
import AutoStarter 1.0
import ProcessWatcher 1.0
import "qrc:/"

// The objects the Application tab finds in the main window's scope, by the
// same ids, around one Page3.
Item {
    width: 580
    height: 492

    property alias page: page3
    property alias starter: astarter

    Settings {
        id: settings
    }

    AutoStarter {
        id: astarter
    }

    ProcessWatcher {
        id: watcher
    }

    // Shown from the start, as if its tab had been opened.
    Page3 {
        id: page3
        anchors.fill: parent
        formActive: true
    }
}
