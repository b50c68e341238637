import QtQuick 2.10
import Qt.labs.platform 1.0

// Asks whether to install an update that was found; built by the Application
// tab when first needed. updater and htmlEscaped() are the tab's, and the
// texts keep the tab's translations.
MessageDialog {
    objectName: "updateDlg"
    property string version: ""
    buttons: MessageDialog.No | MessageDialog.Yes
    text: "<p style=\"text-align:center\">" + qsTranslate("Page3", "Update to %1?").arg(htmlEscaped(version)) + "<br>"
          + qsTranslate("Page3", "Application will restart itself once updated") + "</p>"
    onYesClicked: updater.doUpdate()
}
