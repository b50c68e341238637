import QtQuick 2.10
import Qt.labs.platform 1.0

// Tells how a settings import went, or that an export failed; built by the
// main window when first needed. Its title keeps the window's translation.
MessageDialog {
    objectName: "warnCloseDialog"
    property bool appclose: false
    property bool exporting: false
    title: exporting ? qsTranslate("main", "Settings Export") : qsTranslate("main", "Settings Import")
    buttons: MessageDialog.Ok
    onAccepted: {
        if (appclose)
            Qt.quit()
    }
}
