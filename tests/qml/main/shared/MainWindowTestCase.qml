import QtQuick 2.10
import QtTest 1.2
import Settings 1.0

// Common ground of the main window tests: a prepared settings store, the
// device simulator as the only port, a fresh window per test function and
// reading of the journal. Derived cases must not define cleanup() or
// cleanupTestCase(); these tidy up here.
TestCase {
    id: base

    property var win: null
    property var supervisor: null
    // The supervision period of the windows opened here.
    property int period: 3000
    property int journalMark: 0
    property var spawnedPids: []

    Settings {
        id: settingsStore
    }
    property alias store: settingsStore

    // Starts from an empty store with logging on and the update check kept
    // off the network, then writes `values` (key: text).
    function prepareStore(values) {
        testHelper.clearSettings()
        store.write("logging/enable", "true", "bool")
        store.write("Update/URL", "https://127.0.0.1:9/appcast.json")
        store.write("Updates/LastCheck", Qt.formatDateTime(new Date(), "yyyy.MM.dd hh:mm:ss"))
        for (var key in values) {
            if (values[key] !== undefined)
                store.write(key, values[key])
        }
    }

    // The simulator becomes the one port the window finds and restores.
    function useDevice(args) {
        devsim.clear()
        verify(devsim.start(args || []), "device simulator starts")
        testHelper.setEnv("VARNAC3_EXTRA_PORTS", devsim.linkPath)
        store.write("port", devsim.linkPath)
    }

    function noDevice() {
        devsim.stop()
        testHelper.unsetEnv("VARNAC3_EXTRA_PORTS")
    }

    function openWindow() {
        journalMark = journalText().length
        var component = Qt.createComponent("qrc:/main.qml")
        compare(component.status, Component.Ready, component.errorString())
        supervisor = testHelper.startSupervisor(period)
        win = component.createObject(null, { supervisor: supervisor })
        verify(win !== null, "main window created")
        return win
    }

    function part(name) {
        var found = findChild(win, name)
        verify(found !== null, "window part " + name)
        return found
    }

    // The Settings tab and the logging set-up are built when a user first
    // opens them; these open them as a user does and return them.
    function showSettingsTab() {
        part("tabBar").currentIndex = 1
        return part("page2")
    }

    // The Application tab's controls, likewise.
    function showApplicationTab() {
        part("tabBar").currentIndex = 2
        var page3 = part("page3")
        verify(page3.hideSwitch !== null, "the Application tab's controls are built")
        return page3
    }

    function openLogSetup() {
        showApplicationTab().logSetupText.linkActivated("cfg://logging")
        var dialog = part("logSetupDialog")
        tryCompare(dialog, "opened", true)
        return dialog
    }

    function journalText() {
        return testJournal.file === "" ? "" : testHelper.readFile(testJournal.file)
    }

    // Journal lines written since the window was opened, without time stamps.
    function journalLines() {
        var text = journalText().substring(journalMark)
        return text.split("\n").filter(function(l) { return l !== "" })
    }

    function journalCount(line) {
        return journalLines().filter(function(l) {
            return l === line || l.endsWith(" " + line)
        }).length
    }

    // Values of a property, collected at every emission of `signalName`.
    function record(target, signalName, read) {
        var values = []
        target[signalName].connect(function() { values.push(read()) })
        return values
    }

    function count(list, value) {
        return list.filter(function(v) { return v === value }).length
    }

    // A copy of sleep under a name nothing else uses, started in the background.
    function startUniqueProcess() {
        var name = "vnc3w" + Math.floor(Math.random() * 1e8).toString(36)
        var path = testHelper.tempDir() + "/" + name
        testHelper.run("cp", ["/bin/sleep", path])
        verify(testHelper.fileExists(path), "copy of sleep at " + path)
        var pid = testHelper.startDetached(path, ["600"])
        verify(pid > 0, "process " + name + " started")
        spawnedPids.push(pid)
        // ps must list it before the window relies on it
        tryVerify(function() {
            return testHelper.run("ps", ["-C", name, "-o", "pid="]).trim() !== ""
        }, 5000, "ps lists " + name)
        return { name: name, pid: pid }
    }

    function cleanup() {
        testHelper.runFromAppImage(false)
        if (win) {
            win.destroy()
            win = null
        }
        if (supervisor) {
            testHelper.endSupervisor(supervisor)
            supervisor = null
        }
        testHelper.takeWarnings()
        for (var i = 0; i < spawnedPids.length; ++i)
            testHelper.kill(spawnedPids[i], 9)
        spawnedPids = []
        // lets the deferred deletion of the window run before the next test
        wait(50)
    }

    function cleanupTestCase() {
        devsim.stop()
        testHelper.unsetEnv("VARNAC3_EXTRA_PORTS")
    }
}
