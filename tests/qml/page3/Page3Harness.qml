import QtQuick 2.10
import "qrc:/"

// One Application tab, as the main window holds it.
Item {
    id: harness
    width: 580
    height: 492

    property alias page: page3
    readonly property QtObject starter: page3.starter
    // The core's view, which keeps compatibility mode and the journal's settings.
    property QtObject supervisor: testHelper.makeSupervisor()
    Component.onDestruction: testHelper.endSupervisor(supervisor)

    // Shown from the start, as if its tab had been opened.
    Page3 {
        id: page3
        anchors.fill: parent
        formActive: true
        supervisor: harness.supervisor
    }
}
