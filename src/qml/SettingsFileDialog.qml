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
    // The chosen file as a path, for the user to read.
    function chosenPath() {
        var url = String(currentFile)
        return url.indexOf("file://") === 0 ? decodeURIComponent(url.substring(7)) : url
    }

    onAccepted: {
        if (ifexport) {
            if (supervisor.exportSettings(currentFile))
                return
            var failed = importResultDialog()
            if (!failed)
                return
            failed.exporting = true
            failed.appclose = false
            failed.text = qsTranslate("main", "Settings export failed")
            failed.informativeText = qsTranslate("main", "%1 cannot be written.").arg(chosenPath())
            failed.open()
            return
        }
        var imported = supervisor.importSettings(currentFile)
        var result = importResultDialog()
        if (!result)
            return
        result.exporting = false
        result.informativeText = ""
        if (imported) {
            result.text = qsTranslate("main", "Settings have been imported and are in use")
            result.appclose = false
        } else {
            result.text = qsTranslate("main", "Settings import failed")
            result.appclose = false
        }
        result.open()
    }
}
