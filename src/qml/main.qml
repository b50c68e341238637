import QtQuick 2.10
import QtQuick.Window 2.10
import QtQuick.Controls 2.3
import QtQuick.Layouts 1.3
import QtQuick.Controls.Material 2.3
import QlChannelSerial 1.0
import PingProcess 1.0
import ProcessWatcher 1.0
import AutoStarter 1.0
import Settings 1.0
import ServiceReport 1.0
import halberk.qmlsystray 1.0
import "legacywrite.js" as LegacyWrite

ApplicationWindow {
    id: mainwindow
    width: 580
    height: 540
    minimumWidth: 580
    maximumWidth: 580
    // Every tab scrolls below this; shorter would leave hardly a control in sight.
    minimumHeight: 360
    title: qsTr("USB Varnacle v%1").arg(appversion)

    Material.theme: Material.Light
    Material.primary: Material.Indigo
    Material.accent: Material.Indigo
    Material.background: "#fdfdfd"

    // Device controller state
    property bool first_ack: true
    property bool wait_write: false
    property bool network_ok: true
    property bool process_ok: true
    // The device has been announced in the journal since start or the last
    // port change.
    property bool connected_logged: false
    // A command held back until the answer under way is complete.
    property string deferred_command: ""
    // Cause and port of the last failed keep-alive open that was journaled.
    property string port_problem: ""
    // The Settings tab, built the first time it is shown; null until then.
    readonly property Item page2: settingsTab.item
    // Device records that came before the Settings tab existed, to be put
    // into it when it is built: the last one that sets every field, then
    // what came after it (see holdRecord).
    property var held_records: []
    // The settings export and import dialogs, built when first needed
    // (settingsFileDialog(), importResultDialog()) and kept; null until then.
    // Qt.labs.platform is loaded with them, not at start.
    property QtObject fileDialog: null
    property QtObject warnCloseDialog: null

    Settings {
        id: settings
        objectName: "settings"
    }

    AutoStarter {
        id: astarter
        objectName: "astarter"
    }

    ServiceReport {
        id: service
        objectName: "service"
    }

    QlChannelSerial {
        id: serial
        objectName: "serial"
        // The whole answer, however many pieces it came in.
        onAnswerReady: {
            if (answer !== "") {
                console.log("<<", answer)
                if (answer.charAt(answer.length - 1) !== "\n")
                    console.warn("Answer", JSON.stringify(answer), "did not end with a line feed; taken as it stands")
                serial.close()
                processSerialData(answer)
                if (!indicator_timer.running)
                    indicator_timer.start()
            }
            sendDeferredCommand()
        }
    }

    PingProcess {
        id: process
        objectName: "process"
        Component.onCompleted: timeout = wholeNumber(settings.read("ping/timeout", "1000"), 1000)
        onFinished: {
            var res = process.exitCode()
            networkResult(res)
            if (res !== 0)
                return
            if (processCheckWanted()) {
                if (runProcessCheck() === 0)
                    wdgPing()
            } else {
                wdgPing()
            }
        }
    }

    ProcessWatcher {
        id: watcher
        objectName: "watcher"
    }

    Timer {
        id: urlmaintimer
        objectName: "urlmaintimer"
        interval: 3000
        repeat: true
        running: true
        onTriggered: {
            service.tick(page1.urlCheckBox.checked, processCheckWanted())
            // Checks run in a fixed order; the first one that fails ends the tick.
            if (page1.urlCheckBox.checked) {
                console.log("Ping", page1.urlField.text)
                process.start(page1.urlField.text) // continues in process.onFinished
            } else if (processCheckWanted()) {
                if (runProcessCheck() === 0)
                    wdgPing()
            } else {
                console.log("restart timer")
                wdgPing()
            }
        }
    }

    Timer {
        id: indicator_timer
        objectName: "indicator_timer"
        interval: 500
        repeat: false
        running: false
        onTriggered: {
            page1.statusIndicator.active = false
            trayIcon.iconSource = "varnac3.png"
        }
    }

    Timer {
        id: wrtbtn_timer
        objectName: "wrtbtn_timer"
        interval: 800
        repeat: false
        running: false
        onTriggered: {
            // A write sent before the Settings tab was ever shown has no
            // button to tell its outcome on.
            if (page2) {
                if (wait_write) {
                    page2.writebutton.text = "<font color=\"red\">" + qsTr("Failed") + "</font>"
                    wrtbtn_timer.start()
                } else {
                    page2.writebutton.text = qsTr("Write")
                }
            }
            wait_write = false
        }
    }

    // Settings are stored as text; a hand-edited value that is not a whole
    // number gives `fallback`.
    function wholeNumber(text, fallback) {
        var s = String(text === undefined || text === null ? "" : text).trim()
        if (!/^[+-]?\d+$/.test(s)) {
            console.warn("Stored value", JSON.stringify(s), "is not a whole number, using", fallback)
            return fallback
        }
        return parseInt(s, 10)
    }

    // One hexadecimal digit of a reply, or -1 (no selection) when it is not one.
    function hexAt(s, pos) {
        var c = s.charAt(pos)
        if (!/^[0-9a-fA-F]$/.test(c))
            return -1
        return parseInt(c, 16)
    }

    function processCheckWanted() {
        return page1.monitorCheckBox.checked && page1.monitorField.text !== ""
    }

    function runProcessCheck() {
        var res = watcher.check(page1.monitorField.text)
        processResult(res)
        return res
    }

    function commandJournalText(cmd) {
        switch (cmd) {
        case "~T1": return qsTr("Reset requested")
        case "~T2": return qsTr("Hard reset requested")
        case "~M1": return qsTr("Remote reset reqested")
        case "~M2": return qsTr("Remote hard reset requested")
        case "~S1": return qsTr("Requested channel 1 close")
        case "~S2": return qsTr("Requested channel 2 close")
        case "~R1": return qsTr("Requested channel 1 open")
        case "~R2": return qsTr("Requested channel 2 open")
        }
        return ""
    }

    // Sends `cmd` once the answer under way, if any, is complete, so that
    // opening the port for it does not cut that answer off. One command is
    // held at a time; it goes out after the next answer to arrive.
    function serialCommandWhenIdle(cmd) {
        if (serial.answerPending())
            deferred_command = cmd
        else
            serialCommand(cmd)
    }

    function sendDeferredCommand() {
        if (deferred_command === "" || serial.answerPending())
            return
        var cmd = deferred_command
        deferred_command = ""
        serialCommand(cmd)
    }

    function serialCommand(cmd) {
        urlmaintimer.stop()
        serial.close()
        serial.open(page1.portsCombo.currentText)

        var line = commandJournalText(cmd)
        if (line !== "")
            journal.log(line)

        if (cmd.indexOf("~W") === 0) {
            wait_write = true
            wrtbtn_timer.restart()
        }

        if (serial.isOpen()) {
            serial.writeString(cmd)
            console.log(">>", cmd)
            // The device power-cycles the host; no answer is awaited.
            if (cmd === "~T2")
                serial.close()
        } else {
            console.warn("!!Cannot write to", serial.name())
        }
        // A command postpones the next keep-alive by a full period.
        urlmaintimer.start()
    }

    function wdgPing() {
        page1.statusIndicator.color = "#f8eb2d"
        trayIcon.iconSource = "varnac3_y.png"
        page1.statusIndicator.active = true
        page1.deviceState = "sent"

        serial.open(page1.portsCombo.currentText)
        if (serial.isOpen()) {
            portProblem()
            serial.writeString(page1.wdg_type === "U" ? "~U~G" : "~U")
            service.keepAliveSent(page1.portsCombo.currentText, page1.wdg_type, page1.wdg_version)
        } else {
            // The device is gone: forget who it was, the next answer identifies it again.
            service.deviceNotFound(page1.portsCombo.currentText)
            page1.wdg_type = ""
            page1.deviceState = "none"
            page1.wdg_version = qsTr("n/a")
            page1.wdg_channel = qsTr("n/a")
            page1.get_in_label.text = qsTr("n/a")
            portProblem()
        }
    }

    // Shows why the port cannot be used on the Main tab, and journals it once
    // per cause, not on every tick; a port that opens again says so once.
    function portProblem() {
        var port = page1.portsCombo.currentText
        var text = serial.isOpen() ? "" : serial.openFailureText
        page1.portProblemLabel.text = text
        var key = text === "" ? "" : serial.openFailure + "|" + port
        if (key === port_problem)
            return
        if (key !== "")
            journal.log(text)
        else if (serial.isOpen())
            journal.log(qsTr("Watchdog port %1 can be used again").arg(port))
        port_problem = key
    }

    function processSerialData(data) {
        var pieces = String(data === undefined || data === null ? "" : data).split("\n")
        for (var i = 0; i < pieces.length; ++i)
            processSerialCommand(pieces[i])
    }

    function readingText(s) {
        var kind = s.charAt(2)
        if (s.length < 3 || kind === "E" || kind === "F")
            return qsTr("n/a")
        // Every other kind reads up to position 5; a cut reply shows nothing made up.
        if (s.length < 6)
            return qsTr("n/a")
        if (kind === "I")
            return qsTr("IN") + ": " + s.charAt(5)
        if (kind === "O")
            return qsTr("OUT") + ": " + s.charAt(5)
        // An optional sign and at least one digit; anything else is no reading.
        var number = /^[+-]?[0-9]+/.exec(s.substring(2, 6))
        if (number === null)
            return qsTr("n/a")
        return qsTr("TEMP") + ": " + (parseInt(number[0], 10) / 10) + "\u2103"
    }

    function isRecord(s) {
        return s.length === 13 || s.length === 4
    }

    // A record that sets every field of the tab, the threshold too; the
    // records before it no longer matter.
    function isWholeRecord(s) {
        return s.length === 13 && hexAt(s, 11) >= 0 && hexAt(s, 12) >= 0
    }

    // Keeps a record for the Settings tab that is not built yet, so that it
    // shows, once built, just what it would have shown had it been there.
    function holdRecord(s) {
        held_records = isWholeRecord(s) ? [s] : held_records.filter(function(r) {
            return isWholeRecord(r) || (isRecord(s) ? false : isRecord(r))
        }).concat([s])
    }

    function showHeldRecords() {
        var records = held_records
        held_records = []
        for (var i = 0; i < records.length; ++i)
            fillRecord(records[i])
    }

    function processRecord(s) {
        if (!isRecord(s))
            console.warn("Unknown settings")
        if (page2)
            fillRecord(s)
        else
            holdRecord(s)
        if (!isRecord(s))
            return
        if (wait_write) {
            wrtbtn_timer.stop()
            wait_write = false
            if (page2)
                page2.writebutton.text = "<font color=\"green\">" + qsTr("OK") + "</font>"
            wrtbtn_timer.start()
        }
    }

    function fillRecord(s) {
        page2.p1Box.enabled = true
        page2.p2Box.enabled = true
        if (s.length === 13) {
            page2.p1Box.currentIndex = hexAt(s, 2)
            page2.p2Box.currentIndex = hexAt(s, 3)
            var t3 = hexAt(s, 4)
            page2.p3Box.currentIndex = t3 > 10 ? 10 : t3
            page2.p4Box.currentIndex = hexAt(s, 5)
            page2.p5Box.currentIndex = hexAt(s, 6)
            page2.p6Box.currentIndex = hexAt(s, 7)
            page2.p7Box.currentIndex = hexAt(s, 8)
            page2.p8Box.currentIndex = hexAt(s, 9)
            page2.p9Box.currentIndex = hexAt(s, 10)
            var hi = hexAt(s, 11)
            var lo = hexAt(s, 12)
            if (hi >= 0 && lo >= 0)
                page2.p10spinBox.value = hi * 16 + lo
            page2.p3Box.enabled = true
            page2.p4Box.enabled = true
            page2.p5Box.enabled = true
            page2.p6Box.enabled = true
            page2.p7Box.enabled = true
            page2.p8Box.enabled = true
            page2.p9Box.enabled = true
            page2.p10spinBox.enabled = true
            page2.writebutton.enabled = true
        } else if (s.length === 4) {
            page2.p1Box.currentIndex = hexAt(s, 2)
            page2.p2Box.currentIndex = hexAt(s, 3)
            var rest = [page2.p3Box, page2.p4Box, page2.p5Box, page2.p6Box,
                        page2.p7Box, page2.p8Box, page2.p9Box]
            for (var i = 0; i < rest.length; ++i) {
                rest[i].currentIndex = -1
                rest[i].enabled = false
            }
            page2.p10spinBox.enabled = false
            page2.writebutton.enabled = true
        } else {
            page2.writebutton.enabled = false
        }
    }

    function processIdentity(s) {
        // Version and type sit at positions 2 to 5; a cut reply identifies nothing.
        if (s.length < 6)
            return
        console.log(s.substring(2, 6))
        page1.wdg_version = s.substring(2, 5)
        var type = s.charAt(5)
        // Once per start or port change: in compatibility mode the port change
        // and the handshake both ask who is there.
        var announce = page1.wdg_type !== "upd" && !connected_logged
        if (type === "U") {
            if (announce)
                journal.log(qsTr("Watchdog Tarn2 v%1 connected").arg(s.substring(2, 6)))
            page1.wdg_channel = "2"
        } else if (type === "L") {
            if (announce)
                journal.log(qsTr("Watchdog Fell2 v%1 connected").arg(s.substring(2, 6)))
            page1.wdg_channel = "1"
        } else {
            page1.wdg_channel = qsTr("n/a")
        }
        if (announce && (type === "U" || type === "L"))
            connected_logged = true
        page1.wdg_type = type
    }

    function processSerialCommand(data) {
        var s = String(data === undefined || data === null ? "" : data)
        if (s.length < 2 || s.charAt(0) !== "~")
            return

        switch (s.charAt(1)) {
        case "A":
            service.acknowledged()
            page1.statusIndicator.color = "#2aff00"
            trayIcon.iconSource = "varnac3_g.png"
            page1.deviceState = "answered"
            if (first_ack || page1.wdg_type === "") {
                if (!first_ack)
                    page1.wdg_type = "upd"
                first_ack = false
                serialCommand("~L" + (page1.checkBox_l.checked ? "1" : "0")
                              + "~P" + (page1.checkBox_p.checked ? "1" : "0")
                              + "~I")
            }
            break
        case "F":
            processRecord(s)
            break
        case "L":
            page1.checkBox_l.checked = s.charAt(2) === "1"
            break
        case "P":
            page1.checkBox_p.checked = s.charAt(2) === "1"
            break
        case "I":
            processIdentity(s)
            break
        case "G":
            page1.get_in_label.text = readingText(s)
            break
        case "S":
            if (s.charAt(2) === "1") {
                page1.ch1Switch.checked = true
                page1.ch1Switch.text = qsTr("CH1 Closed")
            } else if (s.charAt(2) === "2") {
                page1.ch2Switch.checked = true
                page1.ch2Switch.text = qsTr("CH2 Closed")
            }
            break
        case "R":
            if (s.charAt(2) === "1") {
                page1.ch1Switch.checked = false
                page1.ch1Switch.text = qsTr("CH1 Open")
            } else if (s.charAt(2) === "2") {
                page1.ch2Switch.checked = false
                page1.ch2Switch.text = qsTr("CH2 Open")
            }
            break
        }
    }

    function networkResult(res) {
        var ok = res === 0
        service.checkResult("network", page1.urlField.text, ok)
        if (ok !== network_ok && settings.read("logging/network", "false") === "true") {
            if (ok)
                journal.log(qsTr("Network access to %1 restored").arg(page1.urlField.text))
            else
                journal.log(qsTr("Network address %1 is unreachable").arg(page1.urlField.text))
        }
        network_ok = ok
    }

    function processResult(res) {
        var ok = res === 0
        service.checkResult("process", page1.monitorField.text, ok)
        if (ok !== process_ok && settings.read("logging/process", "false") === "true") {
            if (ok)
                journal.log(qsTr("Process %1 is running normally").arg(page1.monitorField.text))
            else
                journal.log(qsTr("Process %1 died or is hanging").arg(page1.monitorField.text))
        }
        process_ok = ok
    }

    function openJournalFile() {
        if (journal.file === "")
            return
        Qt.openUrlExternally(watcher.fileUrl(journal.file))
    }

    function showSettingsTab() {
        if (settings.read("legacy", "false") === "true") {
            // Older devices take T1 only.
            page2.p1Box.currentIndex = LegacyWrite.t1Index(settings.read("t1", "5"))
            page2.readbutton.enabled = false
            var others = [page2.p2Box, page2.p3Box, page2.p4Box, page2.p5Box,
                          page2.p6Box, page2.p7Box, page2.p8Box, page2.p9Box]
            for (var i = 0; i < others.length; ++i)
                others[i].enabled = false
            page2.writebutton.enabled = true
        } else {
            page2.readbutton.enabled = true
            serialCommand("~F")
        }
    }

    // From the tray or a second start the window must come back wherever it
    // is: hidden, minimized or under other windows.
    function bringToFront() {
        if (mainwindow.visibility === Window.Minimized)
            mainwindow.showNormal()
        else
            mainwindow.show()
        mainwindow.raise()
        mainwindow.requestActivate()
    }

    QmlSystray {
        id: trayIcon
        objectName: "trayIcon"
        visible: true
        iconSource: "varnac3.png"
        // The icon's colour in words.
        toolTip: qsTr("USB Varnacle: %1").arg(page1.deviceStatusText)
        Component.onCompleted: {
            addAction(qsTr("Hide"), "hide")
            addAction(qsTr("Show"), "show")
            addSeparator()
            addAction(qsTr("Test Reset"), "T1")
            addAction(qsTr("Test Power"), "T2")
            addSeparator()
            addAction(qsTr("Export Settings"), "ES")
            addAction(qsTr("Import Settings"), "IS")
            addAction(qsTr("View log"), "L")
            addSeparator()
            addAction(qsTr("Firmware Update"), "D")
            addAction(qsTr("About"), "A")
            addAction(qsTr("Quit"), "Q")
        }
    }

    Connections {
        target: trayIcon
        function onTriggered(entry) {
            switch (entry) {
            case "hide":
                mainwindow.hide()
                break
            case "show":
                bringToFront()
                break
            case "T1":
                serialCommand("~T1")
                break
            case "T2":
                serialCommand("~T2")
                break
            case "ES":
                openSettingsFileDialog(true)
                break
            case "IS":
                openSettingsFileDialog(false)
                break
            case "L":
                openJournalFile()
                break
            case "D":
                serialCommand("~D")
                break
            case "A":
                bringToFront()
                tabBar.currentIndex = 2
                break
            case "Q":
                Qt.quit()
                break
            }
        }
        function onIconClicked() {
            // A minimized window is "visible" to the toolkit, yet out of sight.
            if (mainwindow.visible && mainwindow.visibility !== Window.Minimized)
                mainwindow.hide()
            else
                bringToFront()
        }
    }

    Connections {
        target: appServer
        function onIncomingMessage(msg) {
            console.log("Got message from local socket:", msg)
            if (msg === "show")
                bringToFront()
        }
    }

    onClosing: {
        if (trayIcon.available) {
            close.accepted = false
            mainwindow.hide()
        }
    }

    // An object of a document of the bundle, made as if declared in this
    // window: the same parent, and the window's ids in its reach.
    function buildFromFile(file) {
        var component = Qt.createComponent(file)
        if (component.status !== Component.Ready) {
            console.warn("Cannot build", file + ":", component.errorString())
            return null
        }
        return component.createObject(mainwindow.contentItem)
    }

    function settingsFileDialog() {
        if (!fileDialog)
            fileDialog = buildFromFile("SettingsFileDialog.qml")
        return fileDialog
    }

    function openSettingsFileDialog(exporting) {
        var dialog = settingsFileDialog()
        if (!dialog)
            return
        dialog.ifexport = exporting
        dialog.open()
    }

    function importResultDialog() {
        if (!warnCloseDialog)
            warnCloseDialog = buildFromFile("ImportResultDialog.qml")
        return warnCloseDialog
    }

    // The keyboard focus mark, one for every control: the style only changes
    // a control's shade, too faintly to find. Drawn above everything, within
    // whatever clips the control, and placed anew on every frame so that it
    // follows scrolling.
    Rectangle {
        id: focusFrame
        objectName: "focusFrame"
        parent: mainwindow.overlay
        z: 10000
        color: "transparent"
        border.width: 2
        border.color: "#1a237e"
        radius: 3
        visible: target !== null && target.visible && width > 0 && height > 0
        property Item target: focusTarget(mainwindow.activeFocusItem)

        // The control that shows the mark for the focused item: a part such
        // as a spin box's text stands for its control. A control focused by
        // the pointer (where the style tells) shows none.
        function focusTarget(item) {
            if (!item || item === mainwindow.contentItem || item === mainwindow.contentItem.parent)
                return null
            var owner = item.parent
            if (owner && owner.contentItem === item && owner.focusPolicy !== undefined)
                return owner
            if (item.visualFocus === false)
                return null
            return item
        }

        function place() {
            if (!target)
                return
            var p = target.mapToItem(parent, 0, 0)
            var left = p.x - 3, top = p.y - 3
            var right = p.x + target.width + 3, bottom = p.y + target.height + 3
            for (var a = target.parent; a && a !== parent; a = a.parent) {
                if (!a.clip)
                    continue
                var c = a.mapToItem(parent, 0, 0)
                left = Math.max(left, c.x)
                top = Math.max(top, c.y)
                right = Math.min(right, c.x + a.width)
                bottom = Math.min(bottom, c.y + a.height)
            }
            x = left
            y = top
            width = Math.max(0, right - left)
            height = Math.max(0, bottom - top)
        }

        onTargetChanged: place()
        Connections {
            target: mainwindow
            function onAfterAnimating() { focusFrame.place() }
        }
    }

    header: TabBar {
        id: tabBar
        objectName: "tabBar"
        // Kept in step with the page stack by handlers on both sides, so that
        // setting either index never breaks the link.
        onCurrentIndexChanged: swipeView.currentIndex = currentIndex
        TabButton {
            text: qsTr("Main")
        }
        TabButton {
            text: qsTr("Settings")
        }
        TabButton {
            text: qsTr("Application")
        }
    }

    StackLayout {
        id: swipeView
        objectName: "swipeView"
        anchors.fill: parent
        onCurrentIndexChanged: {
            tabBar.currentIndex = currentIndex
            if (currentIndex === 1) {
                // Built here, at once, so that it is there for what follows.
                settingsTab.active = true
                showSettingsTab()
            } else if (currentIndex === 2) {
                page3.formActive = true
            }
        }

        Page1 {
            id: page1
            objectName: "page1"
        }
        // Many users never open the Settings tab: it is built on first showing.
        Loader {
            id: settingsTab
            active: false
            sourceComponent: Page2 {
                objectName: "page2"
            }
            onLoaded: showHeldRecords()
        }
        // Its controls too are built on first showing; what it does from
        // start-up does not wait for them.
        Page3 {
            id: page3
            objectName: "page3"
        }
    }

    Component.onCompleted: {
        // 1. Visibility: without a tray the window is the only way in.
        if (trayIcon.available)
            mainwindow.visible = settings.read("visible", "true") === "true"
        else
            mainwindow.visible = true

        // 2.-4. Application tab
        page3.hideOnStart = settings.read("visible", "true") !== "true"
        astarter.checkAutostart()
        page3.autostartOn = astarter.autostartSet()
        page3.softwareOn = settings.read("softgl", "false") === "true"
        page3.legacyOn = settings.read("legacy", "false") === "true"
        page3.loggingOn = settings.read("logging/enable", "false") === "true"

        // 5. Main tab switches (they act on clicks only, so nothing is sent)
        page1.checkBox_l.checked = settings.read("ledoff", "false") === "false"
        page1.checkBox_p.checked = settings.read("timerstop", "false") === "true"

        // 6. Earlier versions kept a bare "url" and pinged whenever it was not the default.
        if (settings.read("ping/url", "_default_compability_value_") === "_default_compability_value_") {
            console.log("Converting old URL setting to ping/url")
            var oldUrl = settings.read("url", "localhost")
            if (oldUrl === "localhost" || oldUrl === "") {
                settings.write("ping/on", "false", "bool")
                settings.write("ping/url", "127.0.0.1")
            } else {
                settings.write("ping/on", "true", "bool")
                settings.write("ping/url", settings.read("url", "127.0.0.1"))
            }
            settings.remove("url")
            settings.flush()
        }

        // 7. Network monitoring
        var pingUrl = settings.read("ping/url", "")
        if (settings.read("ping/on", "false") === "true" && pingUrl !== "") {
            page1.urlCheckBox.checked = true
            page1.urlField.text = pingUrl
        } else {
            page1.urlCheckBox.checked = false
            page1.urlField.text = qsTr("disabled")
        }

        // 8. Process monitoring
        var monitorName = settings.read("monitor", "")
        page1.monitorField.text = monitorName
        if (settings.read("monitoron", "false") === "true" && monitorName !== "")
            page1.monitorCheckBox.checked = true

        // 9. Manual control
        page1.groupContolBox.checked = settings.read("manualon", "false") === "true"

        // 10. Older devices forget T1; give it to them again. The tabs finish
        // loading after this handler, and the port list with them, so the
        // write waits for the next turn of the event loop, and then for the
        // answer to the port change's own write.
        if (settings.read("legacy", "false") === "true")
            Qt.callLater(function() { serialCommandWhenIdle(LegacyWrite.command(settings.read("t1", "5"), false)) })
    }
}
