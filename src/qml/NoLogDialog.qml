import QtQuick 2.10
import Qt.labs.platform 1.0

// Says that the journal to open is not there; built by the Application tab
// when first needed. The text keeps the tab's translation.
MessageDialog {
    objectName: "noLogDlg"
    buttons: MessageDialog.Ok
    text: qsTranslate("Page3", "Log file not found!")
}
