import QtQuick 2.10
import QtTest 1.2
import QtQuick.Controls 2.3
import "../shared"
import "../shared/reach.js" as Reach

// The window around the controller: restore at start, the old address
// migration, tabs, tray menu entries, messages from a second start, closing,
// and settings export and import.
MainWindowTestCase {
    id: mainWindowCase
    name: "MainWindow"

    SignalSpy {
        id: quitSpy
        target: testEngine
        signalName: "quit"
    }

    function initTestCase() {
        // A restored address is pinged by the cycle: nothing here may leave the machine.
        testHelper.addStandIn("ping", "exit 1\n")
    }

    function init() {
        quitSpy.clear()
        testJournal.setPaused(false)
        // No autostart entry is left from an earlier case.
        testHelper.removeFile(testHelper.homeDir() + "/.config/autostart/Drumvale-Varnac3.desktop")
    }

    property int markers: 0

    // Sends a marker down the window's own command path and waits until the
    // device has it: whatever the window wrote before has arrived by then.
    // Returns the marker, so that it can be told from the window's writes.
    function drainWrites() {
        var marker = "~Zmark" + (++markers)
        testHelper.realDevice(win.supervisor).serialCommand(marker)
        tryVerify(function() { return devsim.received().join("").indexOf(marker) >= 0 }, 5000,
                  "marker reached the device")
        return marker
    }

    // Occurrences of a command in everything the device got, however chunked.
    function receivedCount(cmd) {
        return devsim.received().join("").split(cmd).length - 1
    }

    function withoutTray() {
        if (part("trayIcon").available)
            skip("a system tray is present; this case is about running without one")
    }

    // Occurrences of the bare legacy write among everything the device got,
    // however the writes were chunked; the port change adds its own one
    // followed by "~I".
    function bareLegacyWrites(cmd) {
        var all = devsim.received().join("")
        var total = all.split(cmd).length - 1
        var withIdent = all.split(cmd + "~I").length - 1
        return total - withIdent
    }

    // Everything written at start has reached the device once the first
    // keep-alive (plain or with the reading request) has.
    function waitForKeepAlive() {
        tryVerify(function() {
            return devsim.received().some(function(r) { return r.indexOf("~U") === 0 })
        }, 8000, "first keep-alive")
    }

    function test_networkRestore_data() {
        return [
            { tag: "old address elsewhere", values: { url: "10.0.0.1" },
              on: "true", url: "10.0.0.1", urlKept: false, checked: true, field: "10.0.0.1" },
            { tag: "old address localhost", values: { url: "localhost" },
              on: "false", url: "127.0.0.1", urlKept: false, checked: false, field: "disabled" },
            { tag: "old address empty", values: { url: "" },
              on: "false", url: "127.0.0.1", urlKept: false, checked: false, field: "disabled" },
            { tag: "no address stored", values: {},
              on: "false", url: "127.0.0.1", urlKept: false, checked: false, field: "disabled" },
            { tag: "monitoring on without address", values: { "ping/on": "true", "ping/url": "", url: "10.0.0.9" },
              on: "true", url: "", urlKept: true, checked: false, field: "disabled" },
            { tag: "monitoring on with address", values: { "ping/on": "true", "ping/url": "127.0.0.2" },
              on: "true", url: "127.0.0.2", urlKept: false, checked: true, field: "127.0.0.2" },
            { tag: "monitoring off with address", values: { "ping/on": "false", "ping/url": "127.0.0.2" },
              on: "false", url: "127.0.0.2", urlKept: false, checked: false, field: "disabled" }
        ]
    }

    function test_networkRestore(data) {
        prepareStore(data.values)
        noDevice()
        openWindow()
        var page1 = part("page1")
        compare(page1.urlCheckBox.checked, data.checked)
        compare(page1.urlField.text, data.field)
        compare(store.read("ping/on"), data.on)
        compare(store.read("ping/url", "absent"), data.url)
        compare(store.hasKey("url"), data.urlKept)
    }

    function test_migrationRunsOnce() {
        prepareStore({ url: "10.0.0.1" })
        noDevice()
        openWindow()
        cleanup()
        store.write("url", "10.0.0.7")
        store.write("ping/url", "127.0.0.3")
        openWindow()
        compare(store.read("ping/url"), "127.0.0.3")
        compare(store.read("url"), "10.0.0.7")
        compare(part("page1").urlField.text, "127.0.0.3")
    }

    function test_processRestore_data() {
        return [
            { tag: "on with a name", monitoron: "true", monitor: "nautilus", checked: true },
            { tag: "on without a name", monitoron: "true", monitor: "", checked: false },
            { tag: "off with a name", monitoron: "false", monitor: "nautilus", checked: false },
            { tag: "nothing stored", monitoron: undefined, monitor: undefined, checked: false }
        ]
    }

    function test_processRestore(data) {
        prepareStore({ monitoron: data.monitoron, monitor: data.monitor })
        noDevice()
        openWindow()
        var page1 = part("page1")
        compare(page1.monitorCheckBox.checked, data.checked)
        compare(page1.monitorField.text, data.monitor === undefined ? "" : data.monitor)
    }

    function test_switchRestore_data() {
        return [
            { tag: "defaults", values: {},
              hide: false, software: false, legacy: false, logging: true, led: true, suspend: false, manual: false },
            { tag: "all turned", values: { visible: "false", softgl: "true", legacy: "true", "logging/enable": "false",
                                           ledoff: "true", timerstop: "true", manualon: "true" },
              hide: true, software: true, legacy: true, logging: false, led: false, suspend: true, manual: true }
        ]
    }

    function test_switchRestore(data) {
        prepareStore(data.values)
        noDevice()
        openWindow()
        var page1 = part("page1")
        var page3 = showApplicationTab()
        compare(page3.hideSwitch.checked, data.hide)
        compare(page3.softwareSwitch.checked, data.software)
        compare(page3.legacySwitch.checked, data.legacy)
        compare(page3.logSwitch.checked, data.logging)
        compare(page3.autostartSwitch.checked, false)
        compare(page1.checkBox_l.checked, data.led)
        compare(page1.checkBox_p.checked, data.suspend)
        compare(page1.groupContolBox.checked, data.manual)
    }

    function test_restoreSendsNoSwitchCommands() {
        prepareStore({ ledoff: "true", timerstop: "true", manualon: "true" })
        useDevice([])
        openWindow()
        waitForKeepAlive()
        // only the handshake carries the switches
        var others = devsim.received().join("").split("~L0~P1~I").join("")
        compare(others.indexOf("~L"), -1, others)
        compare(others.indexOf("~P"), -1, others)
    }

    function test_visibilityWithoutTray_data() {
        return [
            { tag: "hidden on start", visible: "false" },
            { tag: "shown on start", visible: "true" },
            { tag: "never chosen", visible: undefined }
        ]
    }

    function test_visibilityWithoutTray(data) {
        prepareStore({ visible: data.visible })
        noDevice()
        openWindow()
        withoutTray()
        compare(win.visible, true)
    }

    function test_legacyStart_data() {
        return [
            { tag: "T1 above nine", t1: "12", cmd: "~W9\n" },
            { tag: "T1 seven", t1: "7", cmd: "~W7\n" },
            { tag: "T1 never stored", t1: undefined, cmd: "~W5\n" },
            { tag: "T1 not a number", t1: "x;1", cmd: "~W5\n" }
        ]
    }

    function test_legacyStart(data) {
        prepareStore({ legacy: "true", t1: data.t1 })
        useDevice([])
        openWindow()
        waitForKeepAlive()
        compare(bareLegacyWrites(data.cmd), 1)
        compare(devsim.received().join("").indexOf("~Wx"), -1)
    }

    function test_noLegacyWriteByDefault() {
        prepareStore({})
        useDevice([])
        openWindow()
        waitForKeepAlive()
        compare(devsim.received().join("").indexOf("~W"), -1)
    }

    function test_settingsTab_data() {
        return [
            { tag: "current device", legacy: "false", t1: "12", asks: true },
            { tag: "compatibility mode", legacy: "true", t1: "12", asks: false }
        ]
    }

    // Shown a second time, the tab is set up anew, on the page built the
    // first time.
    function test_settingsTab(data) {
        prepareStore({ legacy: data.legacy, t1: data.t1 })
        useDevice([])
        openWindow()
        var tabBar = part("tabBar")
        var swipeView = part("swipeView")
        tabBar.currentIndex = 1
        var page2 = part("page2")
        if (data.asks)
            verify(devsim.waitForReceived("~F", 3000), "record asked for on first showing")
        tabBar.currentIndex = 0
        page2.readbutton.enabled = !data.asks
        devsim.clear()

        tabBar.currentIndex = 1
        compare(swipeView.currentIndex, 1)
        verify(part("page2") === page2, "the same page")
        compare(page2.readbutton.enabled, data.asks)
        if (data.asks) {
            verify(devsim.waitForReceived("~F", 3000), "record asked for")
            // the simulator's record ~F5355512033c fills the controls
            tryCompare(page2.p9Box, "currentIndex", 3, 3000)
            compare(page2.p1Box.currentIndex, 5)
            compare(page2.p10spinBox.value, 60)
        } else {
            compare(page2.p1Box.currentIndex, 12)
            var others = [page2.p2Box, page2.p3Box, page2.p4Box, page2.p5Box,
                          page2.p6Box, page2.p7Box, page2.p8Box, page2.p9Box]
            for (var i = 0; i < others.length; ++i)
                compare(others[i].enabled, false, "p" + (i + 2) + "Box enabled")
            compare(page2.writebutton.enabled, true)
            drainWrites()
            compare(receivedCount("~F"), 0)
        }
    }

    // ---- parts built on first use -------------------------------------------------

    // At start neither the Settings tab nor the two dialogs exist; opening
    // each builds it in its place, with what it showed when built at start.
    function test_builtOnFirstUse() {
        prepareStore({ "logging/size": "200", "logging/network": "true" })
        useDevice([])
        openWindow()
        var page1 = part("page1")
        var page3 = part("page3")
        var swipeView = part("swipeView")
        compare(findChild(win, "page2"), null, "no Settings tab at start")
        compare(findChild(win, "logSetupDialog"), null, "no logging set-up at start")
        compare(page1.selectProcessDialog, null, "no process picker at start")

        var page2 = showSettingsTab()
        waitForRendering(win.contentItem)
        compare(page2.mapToItem(swipeView, 0, 0), Qt.point(0, 0))
        compare(page2.width, swipeView.width)
        compare(page2.height, swipeView.height)

        var setup = openLogSetup()
        compare(setup.parent, page3)
        compare(setup.modal, true)
        compare(findChild(setup.contentItem, "logSizeBox").value, 200)
        compare(findChild(setup.contentItem, "logNetworkSwitch").checked, true)
        setup.close()

        part("tabBar").currentIndex = 0
        page1.processListTool.clicked()
        var picker = page1.selectProcessDialog
        verify(picker !== null, "the picker is built by the click")
        tryCompare(picker, "opened", true)
        compare(picker.parent, page1)
        compare(picker.modal, true)
        compare(picker.width, Math.round(page1.width * 0.9))
        tryCompare(picker.bHolder, "running", false, 15000)
        picker.close()
    }

    // The dialogs and menus of the platform's own look (Qt.labs.platform):
    // none at start; each is built where it was declared before, by what a
    // user does, and kept for the next time.
    function test_platformPartsBuiltOnFirstUse_data() {
        return [
            { tag: "address field menu", use: "urlMenu", owner: "page1" },
            { tag: "process field menu", use: "monitorMenu", owner: "page1" },
            { tag: "export dialog", use: "export", owner: "content" },
            { tag: "import result", use: "import", owner: "content" },
            { tag: "missing journal note", use: "noLog", owner: "page3" },
            { tag: "update question", use: "update", owner: "page3" }
        ]
    }

    // The object a row is about, or null while it is not built.
    function platformPart(use) {
        switch (use) {
        case "urlMenu": return part("page1").urlContextMenu
        case "monitorMenu": return part("page1").monitorContextMenu
        case "export": return findChild(win, "fileDialog")
        case "import": return findChild(win, "warnCloseDialog")
        case "noLog": return findChild(win, "noLogDlg")
        case "update": return findChild(win, "updateDlg")
        }
        fail("no row " + use)
    }

    // Does what makes a row's object show, as a user would.
    function usePlatformPart(use) {
        var page1 = part("page1")
        switch (use) {
        case "urlMenu":
            mouseClick(page1.urlField, 10, 10, Qt.RightButton)
            break
        case "monitorMenu":
            mouseClick(page1.monitorField, 10, 10, Qt.RightButton)
            break
        case "export":
            part("trayIcon").triggered("ES")
            break
        case "import":
            part("trayIcon").triggered("IS")
            var dialog = part("fileDialog")
            dialog.currentFile = "file://" + testHelper.tempDir() + "/vnc3absent.ini"
            dialog.accept()
            break
        case "noLog":
            var saved = testJournal.file
            testJournal.file = testHelper.tempDir() + "/vnc3absent.log"
            try {
                showApplicationTab().logViewText.linkActivated("cfg://logview")
            } finally {
                testJournal.file = saved
            }
            break
        case "update":
            showApplicationTab().updateText.linkActivated("upd://check")
            break
        }
    }

    function test_platformPartsBuiltOnFirstUse(data) {
        // The update feed is known but not due: only the check link asks it.
        prepareStore({ "ping/on": "true", "ping/url": "127.0.0.1", monitoron: "true", monitor: "vnc3none",
                       "Update/URL": data.use === "update" ? serveFeed() : "https://127.0.0.1:9/appcast.json" })
        noDevice()
        // The update question is asked of a copy that can update itself.
        testHelper.runFromAppImage(data.use === "update")
        openWindow()
        var owners = { page1: part("page1"), page3: part("page3"), content: win.contentItem }
        var uses = ["urlMenu", "monitorMenu", "export", "import", "noLog", "update"]
        for (var i = 0; i < uses.length; ++i)
            compare(platformPart(uses[i]), null, uses[i] + " at start")
        waitForRendering(win.contentItem)

        usePlatformPart(data.use)
        tryVerify(function() { return platformPart(data.use) !== null }, 12000, "built on first use")
        var built = platformPart(data.use)
        // A menu's "visible" means listed, not shown: it tells its showing
        // by signals only, and only a menu that was open tells that it hides.
        var isMenu = built.items !== undefined
        var hides = isMenu ? record(built, "aboutToHide", function() { return true }) : []
        var shows = isMenu ? record(built, "aboutToShow", function() { return true }) : []
        if (!isMenu)
            tryCompare(built, "visible", true)
        verify(testHelper.ownedBy(built, owners[data.owner]), "built in " + data.owner)
        // Nothing else comes with it (but the file dialog an import goes through).
        var along = data.use === "import" ? ["import", "export"] : [data.use]
        for (i = 0; i < uses.length; ++i) {
            if (along.indexOf(uses[i]) < 0)
                compare(platformPart(uses[i]), null, uses[i] + " still not built")
        }
        built.close()
        if (isMenu)
            tryCompare(hides, "length", 1)
        else
            tryCompare(built, "visible", false)

        usePlatformPart(data.use)
        if (isMenu)
            tryCompare(shows, "length", 1)
        else
            tryCompare(built, "visible", true, 12000)
        compare(platformPart(data.use), built, "the same one again")
        built.close()
        testHelper.runFromAppImage(false)
    }

    // The Application tab's controls are built on first showing; what the
    // stored switches do at start happens all the same, and the controls,
    // once built, show the states the settings gave, quietly.
    function test_applicationTabBuiltOnFirstShowing_data() {
        return [
            { tag: "defaults", values: {}, autostart: false,
              hide: false, software: false, legacy: false, logging: true },
            { tag: "all turned, autostart entry from an old place",
              values: { visible: "false", softgl: "true", legacy: "true", "logging/enable": "false" },
              autostart: true, hide: true, software: true, legacy: true, logging: false },
            { tag: "only autostart", values: {}, autostart: true,
              hide: false, software: false, legacy: false, logging: true }
        ]
    }

    function test_applicationTabBuiltOnFirstShowing(data) {
        prepareStore(data.values)
        noDevice()
        var dir = testHelper.homeDir() + "/.config/autostart"
        var entry = dir + "/Drumvale-Varnac3.desktop"
        var icon = dir + "/varnac3.png"
        testHelper.removeFile(icon)
        if (data.autostart)
            verify(testHelper.writeFile(entry, "[Desktop Entry]\nExec=/old/place/varnac3\n"))
        // Only the stored switch turned on touches the journal at start.
        testJournal.setPaused(true)
        openWindow()
        var page3 = part("page3")
        compare(page3.hideSwitch, null, "no Application tab controls at start")
        compare(findChild(win, "page3Pane"), null)
        compare(findChild(win, "updateView"), null)
        compare(findChild(win, "updateLink"), null)

        // What the switches do at start, without them.
        compare(testJournal.isPaused(), !data.logging)
        compare(testHelper.fileExists(entry), data.autostart)
        if (data.autostart) {
            var text = testHelper.readFile(entry)
            verify(text.indexOf("/old/place") < 0, "entry repaired: " + text)
            verify(text.indexOf("Categories=System;Monitor;") >= 0, "entry written anew: " + text)
            verify(testHelper.fileExists(icon), "the entry's icon written")
        }
        // The update check at start still shows its link, in the tab once built.
        tryCompare(part("chkUpdTimer"), "running", false)
        var stored = testHelper.readFile(testHelper.settingsFile())

        testHelper.collectWarnings()
        page3 = showApplicationTab()
        compare(page3.hideSwitch.checked, data.hide)
        compare(page3.autostartSwitch.checked, data.autostart)
        compare(page3.softwareSwitch.checked, data.software)
        compare(page3.legacySwitch.checked, data.legacy)
        compare(page3.logSwitch.checked, data.logging)
        compare(page3.logSetupText.visible, data.logging)
        verify(page3.updateText.text.indexOf("upd://check") >= 0, page3.updateText.text)
        compare(page3.updateText.horizontalAlignment, Text.AlignHCenter)
        var inUse = software_rendering === true || software_rendering === "true"
        compare(page3.langWarn.text, data.software !== inUse ? "Restart the app to change rendering method" : "")
        compare(page3.langCombo.currentIndex, 0)
        verify(page3.text1.text.indexOf("Varnacle v" + appversion) >= 0, page3.text1.text)
        waitForRendering(win.contentItem)
        compare(page3.pane.width, part("swipeView").width)
        // Building repeats none of the switches' effects.
        compare(testHelper.readFile(testHelper.settingsFile()), stored)
        compare(testJournal.isPaused(), !data.logging)
        compare(testHelper.takeWarnings(), [])

        // Built once, and working: a click acts as before.
        part("tabBar").currentIndex = 0
        part("tabBar").currentIndex = 2
        compare(showApplicationTab().hideSwitch, page3.hideSwitch)
        page3.logSwitch.toggle()
        compare(testJournal.isPaused(), data.logging)
        compare(store.read("logging/enable", "absent"), data.logging ? "false" : "true")
    }

    // An update found at start, before the Application tab was ever shown,
    // asks at once and is in the tab when it is shown.
    // Serves an update feed offering version 9.1.0 on 127.0.0.1 and returns its address.
    function serveFeed() {
        var feedDir = testHelper.tempDir() + "/feed-" + Date.now()
        var portFile = feedDir + "/port"
        verify(testHelper.writeFile(feedDir + "/appcast.json", JSON.stringify(
            [{ version: "9.1.0", changelog: ["Faster start"], url: "https://127.0.0.1/varnac3-9.1.0.AppImage" }])))
        var script = Qt.resolvedUrl("../../page3/feedserver.py").toString().replace(/^file:\/\//, "")
        var pid = testHelper.startDetached("python3", [script, feedDir, portFile])
        verify(pid > 0, "python3 serves the update feed on 127.0.0.1")
        spawnedPids.push(pid)
        tryVerify(function() { return testHelper.readFile(portFile) !== "" }, 10000, "feed server port")
        return "http://127.0.0.1:" + testHelper.readFile(portFile).trim() + "/appcast.json"
    }

    function test_updateBeforeApplicationTab() {
        prepareStore({ "Update/URL": serveFeed(), "Updates/LastCheck": "2000.01.01 00:00:00" })
        noDevice()
        testHelper.runFromAppImage(true)
        openWindow()
        // The question is built and asked as soon as the update is known.
        tryVerify(function() { return findChild(win, "updateDlg") !== null }, 12000, "update question built")
        var dlg = part("updateDlg")
        tryCompare(dlg, "visible", true)
        compare(dlg.version, "9.1.0")
        compare(part("page3").hideSwitch, null, "the tab was never shown")
        dlg.close()

        testHelper.collectWarnings()
        var page3 = showApplicationTab()
        var notice = page3.updateText.text
        verify(notice.indexOf("An update to <b>version 9.1.0</b> is available") >= 0, notice)
        verify(notice.indexOf("Faster start") >= 0, notice)
        compare(page3.updateText.horizontalAlignment, Text.AlignLeft)
        compare(testHelper.takeWarnings(), [])
    }

    function test_answersBeforeSettingsTab_data() {
        return [
            // the simulator's record
            { tag: "record asked for", args: [], cmd: "~F",
              indexes: [5, 3, 5, 5, 5, 1, 2, 0, 3], spin: 60 },
            { tag: "write answered", args: [], cmd: "~WC35AF24F33c",
              indexes: [12, 3, 5, 10, 15, 2, 4, 15, 3], spin: 60 },
            { tag: "write unanswered", args: ["--mute", "W"], cmd: "~WC35AF24F33c" }
        ]
    }

    // A record or a write's outcome that comes before the Settings tab was
    // ever shown goes nowhere wrong, and the tab shows the record from its
    // first frame, before it has asked the device again.
    function test_answersBeforeSettingsTab(data) {
        prepareStore({})
        useDevice(data.args)
        openWindow()
        tryCompare(part("page1"), "wdg_type", "U", 10000)
        var device = win.device

        testHelper.collectWarnings()
        testHelper.realDevice(win.supervisor).serialCommand(data.cmd)
        verify(devsim.waitForReceived(data.cmd, 3000), "command sent")
        if (data.indexes !== undefined)
            tryVerify(function() { return device.record.indexes !== undefined }, 3000, "record answered")
        tryVerify(function() { return device.writeState !== "waiting" }, 4000, "write outcome settled")
        compare(findChild(win, "page2"), null, "the tab is not built by an answer")
        compare(testHelper.takeWarnings(), [])

        testHelper.collectWarnings()
        var page2 = showSettingsTab()
        if (data.indexes !== undefined) {
            var boxes = [page2.p1Box, page2.p2Box, page2.p3Box, page2.p4Box, page2.p5Box,
                         page2.p6Box, page2.p7Box, page2.p8Box, page2.p9Box]
            compare(boxes.map(function(b) { return b.currentIndex }), data.indexes)
            compare(page2.p10spinBox.value, data.spin)
            compare(page2.writebutton.enabled, true)
        }
        compare(page2.writebutton.text, "Write")
        compare(testHelper.takeWarnings(), [])
    }

    function test_aboutAndTabs() {
        prepareStore({})
        useDevice([])
        openWindow()
        var tabBar = part("tabBar")
        var swipeView = part("swipeView")
        win.hide()
        devsim.clear()

        part("trayIcon").triggered("A")
        compare(win.visible, true)
        compare(swipeView.currentIndex, 2)
        compare(tabBar.currentIndex, 2)
        drainWrites()
        compare(receivedCount("~F"), 0)

        // both sides stay linked after being set from code
        swipeView.currentIndex = 0
        compare(tabBar.currentIndex, 0)
        tabBar.currentIndex = 1
        compare(swipeView.currentIndex, 1)
        verify(devsim.waitForReceived("~F", 3000))
        swipeView.currentIndex = 2
        compare(tabBar.currentIndex, 2)
        tabBar.currentIndex = 0
        compare(swipeView.currentIndex, 0)
        drainWrites()
        compare(receivedCount("~F"), 1)
    }

    function test_trayEntries_data() {
        return [
            { tag: "hide", entry: "hide", shown: true, visible: false },
            { tag: "show", entry: "show", shown: false, visible: true },
            { tag: "test reset", entry: "T1", shown: true, visible: true, confirm: true, cmd: "~T1",
              line: "Reset requested" },
            { tag: "test reset, cancelled", entry: "T1", shown: true, visible: true, confirm: false },
            { tag: "test reset from the hidden window", entry: "T1", shown: false, visible: true, confirm: true,
              cmd: "~T1", line: "Reset requested" },
            { tag: "test power", entry: "T2", shown: true, visible: true, confirm: true, cmd: "~T2",
              line: "Hard reset requested" },
            { tag: "test power, cancelled", entry: "T2", shown: true, visible: true, confirm: false },
            { tag: "firmware update", entry: "D", shown: true, visible: true, confirm: true, cmd: "~D" },
            { tag: "firmware update, cancelled", entry: "D", shown: true, visible: true, confirm: false },
            { tag: "quit, suspending", entry: "Q", shown: true, visible: true, quit: "quitSuspendButton", quits: true },
            { tag: "quit, leaving it running", entry: "Q", shown: true, visible: true, quit: "quitArmedButton",
              quits: true },
            { tag: "quit, cancelled", entry: "Q", shown: true, visible: true, quit: "quitCancelButton" },
            { tag: "unknown entry", entry: "X", shown: false, visible: false }
        ]
    }

    function test_trayEntries(data) {
        prepareStore({})
        useDevice([])
        openWindow()
        var tray = part("trayIcon")
        // Identified, and the handshake's read of the record over, before the count starts.
        tryCompare(part("page1"), "wdg_type", "U", 10000)
        tryVerify(function() { return win.device.record.indexes !== undefined }, 5000, "record read")
        if (!data.shown)
            win.hide()
        compare(win.visible, data.shown)
        var before = journalLines().length
        devsim.clear()

        tray.triggered(data.entry)
        compare(win.visible, data.visible)
        if (data.confirm !== undefined) {
            // Asked first, naming the consequence; nothing goes out before.
            var box = win.confirmBox
            tryVerify(function() { return box && box.opened }, 3000, "the question is shown")
            verify(box.question.length > 20, box.question)
            compare(box.canAccept, true)
            compare(devsim.received().filter(function(r) { return r === data.cmd }).length, 0)
            if (data.confirm)
                box.accept()
            else
                box.reject()
            tryCompare(box, "opened", false)
        }
        if (data.quit !== undefined) {
            var ask = win.quitDialog
            tryVerify(function() { return ask && ask.opened }, 3000, "Quit asks")
            compare(quitSpy.count, 0)
            var button = findChild(ask.footer, data.quit)
            verify(button, data.quit)
            mouseClick(button)
        }
        compare(quitSpy.count, data.quits ? 1 : 0)
        if (data.cmd)
            verify(devsim.waitForReceived(data.cmd, 3000), "device got " + data.cmd)
        var marker = drainWrites()
        var sent = devsim.received().map(function(r) { return r.replace(marker, "") })
                                    .filter(function(r) { return r !== "" && r.indexOf("~U") !== 0 })
        compare(sent, data.cmd ? [data.cmd] : [])
        // The journal writes on a thread of its own.
        if (data.line)
            tryVerify(function() { return journalLines().length > before }, 3000, "journaled")
        var lines = journalLines().slice(before)
        compare(lines.length, data.line ? 1 : 0)
        if (data.line)
            verify(lines[0].endsWith(" " + data.line), lines[0])
    }

    function test_iconClick() {
        prepareStore({})
        noDevice()
        openWindow()
        var tray = part("trayIcon")
        compare(win.visible, true)
        tray.iconClicked()
        compare(win.visible, false)
        tray.iconClicked()
        compare(win.visible, true)
    }

    function test_message_data() {
        return [
            { tag: "show", msg: "show", visible: true },
            { tag: "other text", msg: "shows", visible: false },
            { tag: "empty", msg: "", visible: false }
        ]
    }

    function test_message(data) {
        prepareStore({})
        noDevice()
        openWindow()
        win.hide()
        appServer.incomingMessage(data.msg)
        compare(win.visible, data.visible)
    }

    function test_viewLog() {
        var urls = testHelper.tempDir() + "/vnc3urls" + Math.floor(Math.random() * 1e8).toString(36)
        testHelper.setEnv("VARNAC3_TEST_URL_LOG", urls)
        prepareStore({})
        noDevice()
        openWindow()
        verify(testJournal.file !== "", "the journal has a file")
        // "#", "?" and "%" belong to the file's name, not to the URL's parts.
        var saved = testJournal.file
        var odd = testHelper.tempDir() + "/view log #1?50%.log"
        verify(testHelper.writeFile(odd, "a line\n"))
        testJournal.file = odd
        part("trayIcon").triggered("L")
        testJournal.file = saved
        testHelper.removeFile(odd)
        tryVerify(function() { return testHelper.readFile(urls) !== "" }, 3000, "journal file opened")
        compare(testHelper.readFile(urls),
                "file://" + encodeURI(testHelper.tempDir()) + "/view%20log%20%231%3F50%25.log\n")
        testHelper.unsetEnv("VARNAC3_TEST_URL_LOG")
        testHelper.removeFile(urls)
    }

    function test_closeWithoutTray() {
        prepareStore({})
        noDevice()
        openWindow()
        withoutTray()
        // Without a tray, closing is the way to quit: it asks as Quit asks,
        // and Cancel keeps the window.
        win.close()
        compare(win.visible, true)
        var ask = win.quitDialog
        tryVerify(function() { return ask && ask.opened }, 3000, "closing asks")
        compare(quitSpy.count, 0)
        mouseClick(findChild(ask.footer, "quitCancelButton"))
        tryCompare(ask, "opened", false)
        compare(win.visible, true)
        compare(quitSpy.count, 0)
        win.close()
        tryVerify(function() { return win.quitDialog.opened }, 3000, "closing asks again")
        mouseClick(findChild(win.quitDialog.footer, "quitSuspendButton"))
        compare(quitSpy.count, 1)
    }

    // Without a tray the window shows its own Quit, named for a screen
    // reader; it asks as the tray's Quit asks, and Cancel keeps everything.
    function test_quitButtonWithoutTray() {
        prepareStore({})
        noDevice()
        openWindow()
        withoutTray()
        var button = part("quitButton")
        verify(button.visible && button.width > 0 && button.height > 0, "the window's Quit is shown")
        // Beside the tabs: the pages keep their height.
        compare(part("swipeView").height, win.height - part("tabBar").height)
        compare(testHelper.accessible(button).name, "Quit USB Varnacle")
        mouseClick(button)
        var ask = win.quitDialog
        tryVerify(function() { return ask && ask.opened }, 3000, "Quit asks")
        compare(quitSpy.count, 0)
        mouseClick(findChild(ask.footer, "quitCancelButton"))
        tryCompare(ask, "visible", false)
        compare(quitSpy.count, 0)
        compare(win.visible, true)
        mouseClick(button)
        tryVerify(function() { return win.quitDialog.opened }, 3000, "Quit asks again")
        mouseClick(findChild(win.quitDialog.footer, "quitArmedButton"))
        compare(quitSpy.count, 1)
    }

    function test_export() {
        prepareStore({ monitor: "exported-name" })
        noDevice()
        openWindow()
        var file = testHelper.tempDir() + "/vnc3export" + Math.floor(Math.random() * 1e8).toString(36)
        part("trayIcon").triggered("ES")
        var dialog = part("fileDialog")
        compare(dialog.ifexport, true)
        dialog.currentFile = "file://" + file + ".ini"
        dialog.accept()
        verify(testHelper.fileExists(file + ".ini"), "exported to " + file + ".ini")
        verify(testHelper.readFile(file + ".ini").indexOf("exported-name") >= 0)
        var result = findChild(win, "warnCloseDialog")
        verify(result === null || !result.visible, "no import result shown")
        compare(quitSpy.count, 0)
        testHelper.removeFile(file + ".ini")
    }

    function test_import_data() {
        return [
            { tag: "settings file", content: "[General]\nmonitor=imported-name\n", ok: true,
              text: "Settings have been imported and are in use" },
            { tag: "not a settings file", content: "\u0001\u0002 no key here\n[unterminated\n", ok: false,
              text: "Settings import failed" },
            { tag: "no file", content: undefined, ok: false, text: "Settings import failed" }
        ]
    }

    function test_import(data) {
        prepareStore({ monitor: "before-import" })
        noDevice()
        openWindow()
        var file = testHelper.tempDir() + "/vnc3import" + Math.floor(Math.random() * 1e8).toString(36) + ".ini"
        if (data.content !== undefined)
            verify(testHelper.writeFile(file, data.content))
        part("trayIcon").triggered("IS")
        var dialog = part("fileDialog")
        compare(dialog.ifexport, false)
        dialog.currentFile = "file://" + file
        dialog.accept()
        var result = part("warnCloseDialog")
        compare(result.text, data.text)
        compare(result.appclose, false)
        compare(result.title, "Settings Import")
        compare(store.read("monitor"), data.ok ? "imported-name" : "before-import")
        // Applied at once by the core: the program goes on.
        compare(win.supervisor.processName, data.ok ? "imported-name" : "before-import")
        compare(quitSpy.count, 0)

        result.accept()
        compare(quitSpy.count, 0)
        testHelper.removeFile(file)
    }

    // ---- what a user can reach ---------------------------------------------------

    function test_controlsReachable_data() {
        return [
            { tag: "minimum height", height: 0 },
            { tag: "default height", height: 540 },
            { tag: "between", height: 450 }
        ]
    }

    // At any height the window allows, every control of every tab is in sight
    // or comes into sight by scrolling, and each drop-down list shows its
    // entries uncut.
    function test_controlsReachable(data) {
        prepareStore({})
        noDevice()
        openWindow()
        verify(win.minimumHeight > 100 && win.minimumHeight < 540, "a minimum height: " + win.minimumHeight)
        win.height = data.height > 0 ? data.height : win.minimumHeight
        // The update area's check link is among the controls.
        tryVerify(function() { return showApplicationTab().updateText.text !== "" }, 3000)
        compare(Reach.windowProblems(win, mainWindowCase), [])
    }

    // Every tool tip of the three tabs waits as long before it shows.
    function test_toolTipsShareOneDelay() {
        prepareStore({})
        noDevice()
        openWindow()
        showSettingsTab()
        showApplicationTab()
        var delays = []
        var seen = []
        function walk(item) {
            if (seen.indexOf(item) >= 0)
                return
            seen.push(item)
            // Asking an item for its tool tip attaches one; only those with a text count.
            if (item.ToolTip !== undefined && item.ToolTip.text !== "")
                delays.push((item.objectName || String(item)) + ": " + item.ToolTip.delay)
            for (var i = 0; i < item.children.length; ++i)
                walk(item.children[i])
        }
        walk(part("swipeView"))
        verify(delays.length >= 10, "tool tips found: " + delays.join(", "))
        var first = delays[0].split(": ").pop()
        verify(Number(first) > 0, "tool tips wait for the pointer to rest: " + delays[0])
        compare(delays.filter(function(d) { return d.split(": ").pop() !== first }), [])
    }
}
