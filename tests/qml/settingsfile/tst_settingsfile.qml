import QtQuick 2.10
import QtTest 1.2
import Settings 1.0

// The settings export and import dialogs, built as the main window builds
// them: in this scope, where `settings`, the core's view `supervisor` (which
// writes and reads the file) and importResultDialog() are found.
Item {
    id: root
    width: 400
    height: 300

    property QtObject supervisor: testHelper.makeSupervisor()
    Component.onDestruction: testHelper.endSupervisor(supervisor)

    property QtObject fileDialog: null
    property QtObject warnCloseDialog: null

    Settings {
        id: settings
    }

    function buildFromFile(file) {
        var component = Qt.createComponent("qrc:/" + file)
        if (component.status !== Component.Ready) {
            console.warn("Cannot build", file + ":", component.errorString())
            return null
        }
        return component.createObject(root)
    }

    function importResultDialog() {
        if (!warnCloseDialog)
            warnCloseDialog = buildFromFile("ImportResultDialog.qml")
        return warnCloseDialog
    }

    TestCase {
        name: "SettingsFile"
        when: windowShown

        function initTestCase() {
            fileDialog = buildFromFile("SettingsFileDialog.qml")
            verify(fileDialog !== null)
        }

        function cleanup() {
            if (warnCloseDialog)
                warnCloseDialog.close()
        }

        function choose(exporting, path) {
            fileDialog.ifexport = exporting
            fileDialog.currentFile = "file://" + path
            fileDialog.accept()
        }

        function test_exportWritten() {
            settings.write("monitor", "exported-name")
            var file = testHelper.homeDir() + "/written.ini"
            choose(true, file)
            verify(testHelper.readFile(file).indexOf("exported-name") >= 0, "exported to " + file)
            verify(warnCloseDialog === null || !warnCloseDialog.visible, "nothing to tell")
        }

        // A file that cannot be written is told as an import result is, under
        // its own title; an import afterwards has its own title and text again.
        function test_exportNotWritten_data() {
            var below = testHelper.homeDir() + "/plain-file"
            return [
                { tag: "below a regular file", file: below + "/backup.ini", blocker: below },
                { tag: "read-only file system", file: "/proc/varnac3-backup.ini", blocker: "" },
            ]
        }

        function test_exportNotWritten(data) {
            if (data.blocker !== "")
                verify(testHelper.writeFile(data.blocker, "a file, not a folder"))
            settings.write("monitor", "exported-name")
            ignoreWarning(new RegExp("^Cannot export settings to"))
            choose(true, data.file)
            verify(!testHelper.fileExists(data.file))

            var result = importResultDialog()
            tryCompare(result, "visible", true)
            compare(result.title, "Settings Export")
            compare(result.text, "Settings export failed")
            compare(result.informativeText, data.file + " cannot be written.")
            compare(result.appclose, false)
            result.close()
            tryCompare(result, "visible", false)

            ignoreWarning(new RegExp("^Cannot import settings from"))
            choose(false, testHelper.homeDir() + "/absent.ini")
            tryCompare(result, "visible", true)
            compare(result.title, "Settings Import")
            compare(result.text, "Settings import failed")
            compare(result.informativeText, "")
        }
    }
}
