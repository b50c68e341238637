import QtQuick 2.10
import Qt.labs.platform 1.0

// The settings export and import dialog, built by the main window when first
// needed; settings and importResultDialog() are the window's. Its texts keep
// the window's translations.
FileDialog {
    objectName: "fileDialog"
    property bool ifexport: true
    fileMode: ifexport ? FileDialog.SaveFile : FileDialog.OpenFile
    folder: StandardPaths.standardLocations(StandardPaths.HomeLocation)[0]
    defaultSuffix: "ini"
    onAccepted: {
        if (ifexport) {
            settings.exportSettings(currentFile)
            return
        }
        var imported = settings.importSettings(currentFile)
        var result = importResultDialog()
        if (!result)
            return
        if (imported) {
            result.text = qsTranslate("main", "Settings have been imported. The application will be closed")
            result.appclose = true
        } else {
            result.text = qsTranslate("main", "Settings import failed")
            result.appclose = false
        }
        result.open()
    }
}
