import QtQuick 2.10
import Qt.labs.platform 1.0

// Tells how a settings import went, built by the main window on the first
// import. Its title keeps the window's translation.
MessageDialog {
    objectName: "warnCloseDialog"
    property bool appclose: false
    title: qsTranslate("main", "Settings Import")
    buttons: MessageDialog.Ok
    onAccepted: {
        if (appclose)
            Qt.quit()
    }
}
