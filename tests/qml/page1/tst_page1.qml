import QtQuick 2.10
import QtQuick.Controls 2.3
import QtTest 1.2
import QtQuick.Window 2.2
import Settings 1.0
import "layoutcheck.js" as LayoutCheck

Item {
    id: root
    width: 580
    height: 800

    TestCase {
        id: testCase
        name: "Page1"
        when: windowShown

        readonly property string noWatchdogLine: "No connected watchdogs detected"
        property var pids: []

        Component {
            id: harnessComponent
            Page1Harness {}
        }

        // The store as it is before the tab starts.
        Settings {
            id: store
        }

        SignalSpy {
            id: sentSpy
            signalName: "sentChanged"
        }

        function init() {
            testHelper.clearSettings()
            testHelper.unsetEnv("VARNAC3_EXTRA_PORTS")
        }

        function cleanup() {
            for (var i = 0; i < pids.length; ++i)
                testHelper.kill(pids[i], 9)
            pids = []
            testHelper.removeFile(testHelper.tempDir() + "/varnac3pick")
            if (devsim.isRunning())
                devsim.stop()
        }

        // A tall harness so that every control is inside the window for clicks.
        function makeHarness(props) {
            var p = props === undefined ? {} : props
            if (p.width === undefined)
                p.width = 580
            if (p.height === undefined)
                p.height = 800
            var h = createTemporaryObject(harnessComponent, root, p)
            verify(h, "harness created")
            sentSpy.target = h
            sentSpy.clear()
            return h
        }

        function startSimulator() {
            verify(devsim.start(), "device simulator starts")
            return devsim.linkPath
        }

        // An existing path that is listed as a port but cannot be opened as one.
        function fakePort(name) {
            var path = testHelper.tempDir() + "/" + name
            verify(testHelper.writeFile(path, ""), "fake port " + path)
            return path
        }

        function journalCount(text) {
            // The journal writes on a thread of its own.
            verify(testJournal.waitWritten(5000), "the journal is written")
            var content = testHelper.readFile(testJournal.file)
            var n = 0
            var at = content.indexOf(text)
            while (at >= 0) {
                ++n
                at = content.indexOf(text, at + text.length)
            }
            return n
        }

        function comboTexts(combo) {
            var list = []
            for (var i = 0; i < combo.count; ++i)
                list.push(combo.textAt(i))
            return list
        }

        function enableManualControl(h) {
            mouseClick(h.page1.groupContolBox)
            verify(h.page1.groupContolBox.checked)
            verify(h.page1.controlGrid.enabled)
        }

        // ---- start of the tab and the port list --------------------------------

        function test_startPortRules_data() {
            return [
                { tag: "stored port present, a second attached", ports: ["sim", "fake"], stored: "sim",
                  listed: ["sim"], current: "sim", port: "sim", rescan: false },
                { tag: "stored port absent, others attached", ports: ["sim", "fake"], stored: "/dev/ttyVARNAC3GONE",
                  listed: ["sim", "fake"], current: "sim", port: "sim", rescan: false },
                { tag: "nothing stored, first entry does not open", ports: ["fake", "sim"], stored: "",
                  listed: ["fake", "sim"], current: "fake", port: "", rescan: false },
                { tag: "no watchdog", ports: [], stored: "", listed: [], current: "", port: "", rescan: true }
            ]
        }

        function test_startPortRules(data) {
            var names = { sim: data.ports.indexOf("sim") >= 0 ? startSimulator() : "", fake: fakePort("varnac3-page1-tty0") }
            function path(n) { return names[n] === undefined ? n : names[n] }
            testHelper.setEnv("VARNAC3_EXTRA_PORTS", data.ports.map(path).join(":"))
            if (data.stored !== "")
                store.write("port", path(data.stored), "string")
            var before = journalCount(noWatchdogLine)

            var h = makeHarness()
            var p = h.page1
            compare(comboTexts(p.portsCombo), data.listed.map(path))
            compare(p.portsCombo.currentText, path(data.current))
            compare(h.settings.read("port"), path(data.port))
            compare(h.device.port, path(data.current))
            compare(journalCount(noWatchdogLine) - before, data.rescan ? 1 : 0)
            compare(p.monitorField.placeholderText, "nautilus")
        }

        function test_scanKeepsPortWhileFirstEntryStays() {
            var link = startSimulator()
            var fake = fakePort("varnac3-page1-tty1")
            testHelper.setEnv("VARNAC3_EXTRA_PORTS", link + ":" + fake)
            store.write("port", link, "string")
            var h = makeHarness()
            var p = h.page1
            compare(comboTexts(p.portsCombo), [link])
            var changes = 0
            h.device.portChanged.connect(function() { ++changes })

            mouseClick(p.scanbtn)
            compare(comboTexts(p.portsCombo), [link, fake])
            compare(p.portsCombo.currentText, link)
            // No port change: the device is not identified anew.
            compare(changes, 0)
            compare(h.device.port, link)
        }

        function test_scanWithNothingAttached() {
            var fake = fakePort("varnac3-page1-tty2")
            testHelper.setEnv("VARNAC3_EXTRA_PORTS", fake)
            var h = makeHarness()
            var p = h.page1
            compare(p.portsCombo.currentText, fake)
            testHelper.removeFile(fake)
            mouseClick(p.scanbtn)
            compare(p.portsCombo.count, 0)
            compare(h.device.port, "")
        }

        function test_portChange_data() {
            return [
                { tag: "to a port that opens", target: "sim", stored: "sim" },
                { tag: "to a port that does not open", target: "fake", stored: "before" }
            ]
        }

        function test_portChange(data) {
            var names = { sim: startSimulator(), fake: fakePort("varnac3-page1-tty3") }
            testHelper.setEnv("VARNAC3_EXTRA_PORTS", "/dev/null:" + names.fake + ":" + names.sim)
            var h = makeHarness()
            var p = h.page1
            h.settings.write("port", "before", "string")
            h.sent = []

            // As the user chooses it.
            var index = comboTexts(p.portsCombo).indexOf(names[data.target])
            p.portsCombo.currentIndex = index
            p.portsCombo.activated(index)
            compare(p.portsCombo.currentText, names[data.target])
            compare(h.device.port, names[data.target])
            compare(p.wdg_type, "")
            compare(h.device.state, "none")
            compare(h.settings.read("port"), names[data.stored] === undefined ? data.stored : names[data.stored])
            compare(h.sent, [])
        }

        function test_legacyPortChange_data() {
            return [
                { tag: "t1 12 is sent as 9", legacy: "true", t1: "12", expected: ["~W9\n~I"] },
                { tag: "t1 7", legacy: "true", t1: "7", expected: ["~W7\n~I"] },
                { tag: "t1 absent gives the default 5", legacy: "true", t1: null, expected: ["~W5\n~I"] },
                { tag: "t1 not a number falls back to 5", legacy: "true", t1: "x9", expected: ["~W5\n~I"] },
                { tag: "legacy off sends nothing", legacy: "false", t1: "7", expected: [] }
            ]
        }

        function test_legacyPortChange(data) {
            var link = startSimulator()
            testHelper.setEnv("VARNAC3_EXTRA_PORTS", link)
            store.write("legacy", data.legacy, "bool")
            if (data.t1 !== null)
                store.write("t1", data.t1, "string")
            if (data.t1 === "x9")
                ignoreWarning(/Stored t1 .* is not a whole number, using 5/)
            devsim.clear()
            var h = makeHarness()
            compare(h.page1.portsCombo.currentText, link)
            compare(h.sent, data.expected)
            if (data.expected.length > 0)
                verify(devsim.waitForReceived(data.expected[0], 5000), "the device received the legacy write")
        }

        // ---- monitoring targets ---------------------------------------------------

        function test_networkMonitoring() {
            var h = makeHarness()
            var p = h.page1
            compare(p.urlField.text, "disabled")
            verify(!p.urlField.enabled)
            h.settings.write("ping/url", "127.0.0.5", "string")

            mouseClick(p.urlCheckBox)
            verify(p.urlField.enabled)
            compare(p.urlField.text, "127.0.0.5")
            compare(h.settings.read("ping/on"), "true")

            mouseClick(p.urlCheckBox)
            compare(p.urlField.text, "disabled")
            compare(h.settings.read("ping/on"), "false")
            compare(h.settings.read("ping/url"), "127.0.0.5")

            mouseClick(p.urlCheckBox)
            compare(p.urlField.text, "127.0.0.5")
        }

        function test_networkMonitoringDefaultAddress() {
            var h = makeHarness()
            // What the first start of a new version stores is gone again.
            h.settings.remove("ping/url")
            mouseClick(h.page1.urlCheckBox)
            compare(h.page1.urlField.text, "127.0.0.1")
            compare(h.settings.read("ping/url", "absent"), "absent")
        }

        // Of several addresses: any one answering, or all.
        function test_requireChoice() {
            var h = makeHarness()
            var box = h.page1.requireBox
            compare(box.currentText, "any")
            verify(!box.enabled, "only with network monitoring on")
            mouseClick(h.page1.urlCheckBox)
            verify(box.enabled)
            compare(testHelper.accessible(box).name, "Addresses that must answer")
            box.currentIndex = 1
            box.activated(1)
            compare(h.supervisor.pingRequire, "all")
            compare(h.settings.read("ping/require"), "all")
            box.currentIndex = 0
            box.activated(0)
            compare(h.settings.read("ping/require"), "any")
        }

        // Observe-only and the grace period are said plainly at the top of the tab.
        function test_modeShown() {
            var h = makeHarness()
            var label = h.page1.modeLabel
            verify(!label.visible)
            h.supervisor.observeOnly = true
            verify(label.visible)
            compare(label.text, "Observe-only: every check runs, but the keep-alive is never withheld")
            compare(h.settings.read("checks/observe"), "true")
            h.supervisor.observeOnly = false
            verify(!label.visible)
        }

        function test_addressEdit_data() {
            return [
                { tag: "new address stored", checked: true, typed: "127.0.0.9", url: "127.0.0.9", on: "true" },
                { tag: "emptied field not stored", checked: true, typed: "", url: "127.0.0.5", on: "true" },
                { tag: "monitoring off, not stored", checked: false, typed: "127.0.0.9", url: "127.0.0.5", on: "false" }
            ]
        }

        function test_addressEdit(data) {
            var h = makeHarness()
            var p = h.page1
            h.settings.write("ping/url", "127.0.0.5", "string")
            if (data.checked)
                mouseClick(p.urlCheckBox)
            h.settings.write("ping/on", data.on, "bool")
            if (data.checked) {
                mouseClick(p.urlField)
                p.urlField.selectAll()
                keyClick(Qt.Key_Delete)
                for (var i = 0; i < data.typed.length; ++i)
                    keyClick(data.typed.charAt(i))
                keyClick(Qt.Key_Return)
            } else {
                p.urlField.text = data.typed
                p.urlField.editingFinished()
            }
            compare(h.settings.read("ping/url"), data.url)
            compare(h.settings.read("ping/on"), data.on)
        }

        function test_processMonitoring() {
            var h = makeHarness()
            var p = h.page1
            verify(!p.monitorField.enabled)
            verify(!p.processListTool.enabled)

            mouseClick(p.monitorCheckBox)
            compare(h.settings.read("monitoron"), "true")
            verify(p.monitorField.enabled)
            verify(p.processListTool.enabled)

            mouseClick(p.monitorField)
            keyClick("v")
            keyClick("i")
            compare(h.settings.read("monitor"), "vi")
            keyClick(Qt.Key_Backspace)
            compare(h.settings.read("monitor"), "v")

            mouseClick(p.monitorCheckBox)
            compare(h.settings.read("monitoron"), "false")
            verify(!p.processListTool.enabled)
        }

        // ---- manual control ---------------------------------------------------------

        // The check line names whose process passes, and no one while it fails.
        function test_checkLineNamesTheOwner() {
            var name = "v3own" + Math.floor(Math.random() * 1e8)
            var exe = testHelper.tempDir() + "/" + name
            testHelper.run("cp", ["/bin/sleep", exe])
            verify(testHelper.fileExists(exe), "a copy of sleep under a name of its own")
            var pid = testHelper.startDetached(exe, ["60"])
            verify(pid > 0, "watched process started")
            pids = pids.concat([pid])
            var user = testHelper.run("id", ["-un"]).trim()
            verify(user !== "", "the test's user name")

            var h = makeHarness()
            h.supervisor.processName = name
            h.supervisor.processCheck = true
            var runs = "process " + name + " runs (pid " + pid + ", user " + user + ")"
            tryVerify(function() { return h.page1.checksLabel.text.indexOf(runs) >= 0 }, 15000,
                      h.page1.checksLabel.text)
            compare(journalCount("Process " + name + " runs (pid " + pid + ", user " + user + ")"), 1)

            verify(testHelper.kill(pid, 19)) // SIGSTOP
            tryVerify(function() {
                return h.page1.checksLabel.text.indexOf("process " + name + " is not running normally") >= 0
            }, 15000, h.page1.checksLabel.text)
            verify(h.page1.checksLabel.text.indexOf("user " + user) < 0, h.page1.checksLabel.text)
            testHelper.removeFile(exe)
        }

        function test_manualControlBox() {
            var h = makeHarness()
            verify(!h.page1.controlGrid.enabled)
            enableManualControl(h)
            compare(h.settings.read("manualon"), "true")
            mouseClick(h.page1.groupContolBox)
            compare(h.settings.read("manualon"), "false")
            verify(!h.page1.controlGrid.enabled)
        }

        function test_userSwitches_data() {
            return [
                { tag: "Green LED", control: "checkBox_l", on: "~L1", off: "~L0", key: "ledoff", keyOn: "false", keyOff: "true" },
                { tag: "Suspend", control: "checkBox_p", on: "~P1", off: "~P0", key: "timerstop", keyOn: "true", keyOff: "false" }
            ]
        }

        function test_userSwitches(data) {
            // Both start unchecked.
            store.write(data.key, data.keyOff, "bool")
            var h = makeHarness()
            var sw = h.page1[data.control]
            verify(!sw.checked)
            enableManualControl(h)
            compare(h.sent, [])

            mouseClick(sw)
            verify(sw.checked)
            compare(h.sent, [data.on])
            compare(h.settings.read(data.key), data.keyOn)

            mouseClick(sw)
            verify(!sw.checked)
            compare(h.sent, [data.on, data.off])
            compare(h.settings.read(data.key), data.keyOff)

            // The keyboard is a user action too.
            sw.forceActiveFocus()
            keyClick(Qt.Key_Space)
            verify(sw.checked)
            compare(h.sent, [data.on, data.off, data.on])
        }

        function test_remoteButtons_data() {
            return [
                { tag: "Remote Reset", control: "remote_btn_m1", expected: "~M1", confirm: true },
                { tag: "Remote Reset, cancelled", control: "remote_btn_m1", expected: "~M1", confirm: false },
                { tag: "Remote Power", control: "remote_btn_m2", expected: "~M2", confirm: true },
                { tag: "Remote Power, cancelled", control: "remote_btn_m2", expected: "~M2", confirm: false },
                { tag: "Remote Reset, no watchdog", control: "remote_btn_m1", expected: "~M1", noDevice: true }
            ]
        }

        // Asked first, naming the consequence: cancel sends nothing, confirm
        // sends the command once; with no watchdog the user is told so.
        function test_remoteButtons(data) {
            testHelper.setEnv("VARNAC3_EXTRA_PORTS", data.noDevice ? "" : startSimulator())
            var h = makeHarness()
            if (!data.noDevice)
                tryCompare(h.device, "type", "U", 10000)
            enableManualControl(h)
            var before = h.sent.length
            mouseClick(h.page1[data.control])
            var box = h.page1.confirmBox
            tryVerify(function() { return box && box.opened }, 3000, "the question is shown")
            compare(h.sent.length, before)
            if (data.noDevice) {
                compare(box.canAccept, false)
                verify(box.question.indexOf("No watchdog") === 0, box.question)
                box.accept()
                compare(h.sent.length, before)
                return
            }
            compare(box.canAccept, true)
            if (data.confirm)
                box.accept()
            else
                box.reject()
            var sent = h.sent.slice(before).filter(function(c) { return c === data.expected })
            compare(sent.length, data.confirm ? 1 : 0)
        }

        function test_channelSwitches_data() {
            return [
                { tag: "CH1", control: "ch1Switch", close: "~S1", open: "~R1", text: "CH1 Open" },
                { tag: "CH2", control: "ch2Switch", close: "~S2", open: "~R2", text: "CH2 Open" }
            ]
        }

        function test_channelSwitches(data) {
            var h = makeHarness()
            var sw = h.page1[data.control]
            enableManualControl(h)

            mouseClick(sw)
            verify(sw.checked)
            compare(h.sent, [data.close])
            mouseClick(sw)
            verify(!sw.checked)
            compare(h.sent, [data.close, data.open])
            mouseClick(sw)
            compare(h.sent, [data.close, data.open, data.close])
            // Only replies rename the switch.
            compare(sw.text, data.text)
        }

        function test_manualControlOffBlocksUserButKeepsReplies() {
            var h = makeHarness()
            var p = h.page1
            var controls = [p.checkBox_l, p.checkBox_p, p.ch1Switch, p.ch2Switch, p.remote_btn_m1, p.remote_btn_m2]
            var before = controls.map(function(c) { return c.checked })
            h.sent = []
            for (var i = 0; i < controls.length; ++i)
                mouseClick(controls[i])
            var value = p.pingTimeoutSlider.value
            mouseClick(p.pingTimeoutSlider, p.pingTimeoutSlider.width - 2, p.pingTimeoutSlider.height / 2)
            compare(h.sent, [])
            compare(p.pingTimeoutSlider.value, value)
            compare(controls.map(function(c) { return c.checked }), before)

            p.checkBox_l.checked = true
            p.checkBox_p.checked = true
            verify(p.checkBox_l.checked)
            verify(p.checkBox_p.checked)
            compare(h.sent, [])
        }

        function test_labelInfo_data() {
            return [
                { tag: "two-channel", type: "U", version: "123", channels: "2", expected: "Type: Tarn2, Version: 123, Channels: 2" },
                { tag: "one-channel", type: "L", version: "045", channels: "1", expected: "Type: Fell, Version: 045, Channels: 1" },
                { tag: "other letter", type: "X", version: "200", channels: "n/a", expected: "Type: n/a, Version: 200, Channels: n/a" },
                { tag: "being identified", type: "upd", version: "n/a", channels: "n/a", expected: "Type: n/a, Version: n/a, Channels: n/a" }
            ]
        }

        function test_labelInfo(data) {
            var h = makeHarness()
            var p = h.page1
            compare(p.label_info.text, "Type: n/a, Version: n/a, Channels: n/a")
            p.wdg_type = data.type
            p.wdg_version = data.version
            p.wdg_channel = data.channels
            compare(p.label_info.text, data.expected)
        }

        // ---- ping time-out slider ---------------------------------------------------

        function test_sliderStoresAndSetsProbe_data() {
            return [
                { tag: "2500", value: 2500, expected: 2500 },
                { tag: "200", value: 200, expected: 200 },
                { tag: "above range held at 2500", value: 4000, expected: 2500 },
                { tag: "below range held at 200", value: 50, expected: 200 }
            ]
        }

        function test_sliderStoresAndSetsProbe(data) {
            var h = makeHarness()
            h.supervisor.pingTimeout = data.value
            compare(h.page1.pingTimeoutSlider.value, data.expected)
            compare(h.settings.read("ping/timeout"), String(data.expected))
            compare(h.supervisor.pingTimeout, data.expected)
            compare(h.page1.pingTimeoutText.text, data.expected + " ms")
        }

        function test_sliderByMouse() {
            var h = makeHarness()
            var s = h.page1.pingTimeoutSlider
            enableManualControl(h)
            mouseClick(s, s.width - s.rightPadding - 1, s.height / 2)
            compare(s.value, 2500)
            compare(h.settings.read("ping/timeout"), "2500")
            compare(h.supervisor.pingTimeout, 2500)
            mouseClick(s, s.leftPadding + 1, s.height / 2)
            compare(s.value, 200)
            compare(h.supervisor.pingTimeout, 200)
            compare(s.value % 10, 0)
        }

        function test_sliderRestoredAtStart_data() {
            return [
                { tag: "stored 1500", stored: "1500", value: 1500, timeout: 1500, written: "1500" },
                { tag: "stored above range", stored: "9000", value: 2500, timeout: 2500, written: "2500" },
                { tag: "absent", stored: null, value: 1000, timeout: 1000, written: "absent" },
                { tag: "not a number", stored: "fast", value: 1000, timeout: 1000, written: "fast" }
            ]
        }

        function test_sliderRestoredAtStart(data) {
            if (data.stored !== null)
                store.write("ping/timeout", data.stored, "string")
            if (data.stored === "fast")
                ignoreWarning(/ping\/timeout is not a whole number/)
            var h = makeHarness()
            compare(h.page1.pingTimeoutSlider.value, data.value)
            compare(h.supervisor.pingTimeout, data.timeout)
            compare(h.settings.read("ping/timeout", "absent"), data.written)
        }

        function test_sliderColoursFollowNetworkMonitoring() {
            var h = makeHarness()
            var p = h.page1
            compare(String(p.pingTimeoutLabel.color), String(p.ctrl_background))
            compare(String(p.pingTimeoutText.color), String(p.ctrl_background))
            compare(String(p.pingTimeoutSlider.handle.color), String(p.ctrl_background))
            mouseClick(p.urlCheckBox)
            compare(String(p.pingTimeoutLabel.color), "#000000")
            compare(String(p.pingTimeoutSlider.handle.border.color), "#808080")
            verify(String(p.pingTimeoutSlider.handle.color) !== String(p.ctrl_background))
        }

        // ---- context menus ----------------------------------------------------------

        function menuStates(menu) {
            var items = menu.items
            var states = []
            for (var i = 0; i < items.length; ++i)
                if (!items[i].separator)
                    states.push(items[i].enabled)
            return states
        }

        // Opens a field's menu as a user does, with a right-click on the
        // field, and returns it.
        function openFieldMenu(p, field, menu) {
            mouseClick(p[field], 10, 10, Qt.RightButton)
            tryVerify(function() { return p[menu] !== null }, 5000, menu + " built on the right-click")
            return p[menu]
        }

        function test_contextMenuStates_data() {
            return [
                { tag: "text, no selection", text: "127.0.0.1", from: 0, to: 0, cutCopy: false, selectAll: true },
                { tag: "selection", text: "127.0.0.1", from: 0, to: 3, cutCopy: true, selectAll: true },
                { tag: "empty field", text: "", from: 0, to: 0, cutCopy: false, selectAll: false }
            ]
        }

        function test_contextMenuStates(data) {
            var h = makeHarness()
            var p = h.page1
            mouseClick(p.urlCheckBox)
            p.urlField.text = data.text
            p.urlField.select(data.from, data.to)
            var menu = openFieldMenu(p, "urlField", "urlContextMenu")
            var s = menuStates(menu)
            compare(s.length, 4)
            compare(s[0], data.cutCopy, "Cut")
            compare(s[1], data.cutCopy, "Copy")
            compare(s[2], p.urlField.canPaste, "Paste")
            compare(s[3], data.selectAll, "Select all")
            menu.close()
        }

        function test_contextMenuActions() {
            var h = makeHarness()
            var p = h.page1
            mouseClick(p.urlCheckBox)
            mouseClick(p.monitorCheckBox)
            p.urlField.text = "127.0.0.7"
            var urlMenu = openFieldMenu(p, "urlField", "urlContextMenu")
            urlMenu.close()
            var monMenu = openFieldMenu(p, "monitorField", "monitorContextMenu")
            monMenu.close()
            var urlItems = urlMenu.items
            var monItems = monMenu.items
            compare(urlItems.length, 5)
            verify(urlItems[3].separator)

            urlItems[4].triggered()                       // Select all
            compare(p.urlField.selectedText, "127.0.0.7")
            urlItems[1].triggered()                       // Copy
            verify(p.monitorField.canPaste)
            verify(monItems[2].enabled)
            monItems[2].triggered()                       // Paste
            compare(p.monitorField.text, "127.0.0.7")
            compare(h.settings.read("monitor"), "127.0.0.7")

            p.monitorField.select(0, 4)
            monItems[0].triggered()                       // Cut
            compare(p.monitorField.text, "0.0.7")
        }

        function test_rightClickOpensMenu_data() {
            return [
                { tag: "address field", field: "urlField", box: "urlCheckBox", menu: "urlContextMenu" },
                { tag: "process field", field: "monitorField", box: "monitorCheckBox", menu: "monitorContextMenu" }
            ]
        }

        function test_rightClickOpensMenu(data) {
            var h = makeHarness()
            var p = h.page1
            mouseClick(p[data.box])
            mouseClick(p[data.field], 10, 10, Qt.LeftButton)
            compare(p[data.menu], null, "no menu on a left click")
            mouseClick(p[data.field], 10, 10, Qt.RightButton)
            tryVerify(function() { return p[data.menu] !== null }, 5000, "menu built on the right-click")
            var menu = p[data.menu]
            compare(menu.textField, p[data.field])
            // A menu's "visible" means listed, not shown: only a menu that
            // was open tells that it hides.
            var spy = createTemporaryObject(spyComponent, testCase, { target: menu, signalName: "aboutToHide" })
            menu.close()
            tryCompare(spy, "count", 1)
        }

        Component {
            id: spyComponent
            SignalSpy {}
        }

        // ---- process picker -----------------------------------------------------------

        // A process of our own with a name nothing else has, listed by a stand-in
        // ps so that the picker shows exactly one card.
        function startPickable() {
            var dir = testHelper.tempDir()
            var exe = dir + "/varnac3pick"
            testHelper.run("cp", ["/bin/sleep", exe])
            verify(testHelper.fileExists(exe), "a copy of sleep for a process of our own")
            var pid = testHelper.startDetached(exe, ["60"])
            verify(pid > 0, "pickable process started")
            pids = pids.concat([pid])
            testHelper.addStandIn("ps", "echo \"  " + pid + "  1.5 S 5000\"\n")
            return pid
        }

        function openPicker(h) {
            var p = h.page1
            if (!p.monitorCheckBox.checked)
                mouseClick(p.monitorCheckBox)
            var dlg = p.selectProcessDialog
            if (dlg)
                dlg.bHolder.running = false
            mouseClick(p.processListTool)
            dlg = p.selectProcessDialog
            verify(dlg, "the picker is there once the tool is clicked")
            // The click prepares the list: the indicator runs until the model
            // reports the listing, which arrives through the event loop.
            verify(dlg.bHolder.running)
            verify(dlg.visible)
            tryCompare(dlg.bHolder, "running", false, 15000)
            tryCompare(dlg, "opened", true)
            return dlg
        }

        // The picker is built on the first click and kept: a second opening
        // prepares the same one again and shows the list as it is now.
        function test_pickerBuiltOnFirstOpening() {
            startPickable()
            var h = makeHarness()
            var p = h.page1
            compare(p.selectProcessDialog, null, "no picker before it is asked for")
            var dlg = openPicker(h)
            compare(dlg.parent, p)
            tryCompare(dlg.procList, "count", 1)
            // The harness's window need not be the active one: the focus within it counts.
            verify(dlg.procList.focus, "the list has the keyboard")
            dlg.close()
            tryCompare(dlg, "visible", false)

            // The process is no longer listed: the list shows that, not the old card.
            testHelper.addStandIn("ps", "exit 0\n")
            verify(openPicker(h) === dlg, "the same picker")
            compare(dlg.procList.count, 0)
            verify(dlg.procList.focus, "the list has the keyboard again")
            dlg.close()
        }

        function test_pickerChoosesProcess() {
            startPickable()
            var h = makeHarness()
            var p = h.page1
            var dlg = openPicker(h)
            compare(dlg.title, "Select a Process")
            tryCompare(dlg.procList, "count", 1)
            compare(dlg.noProcessNote.visible, false)
            var card = dlg.procList.itemAtIndex(0)
            verify(card, "card shown")
            mouseClick(card)
            tryCompare(dlg, "visible", false)
            compare(p.monitorField.text, "varnac3pick")
            compare(h.settings.read("monitor"), "varnac3pick")
        }

        function test_pickerOwner_data() {
            return [
                { tag: "any user", stored: undefined, shown: "Any user", choose: "self", owner: "$self" },
                { tag: "this program's user", stored: "$self", shown: "Only this program's user", choose: "any", owner: "" },
                { tag: "a user named", stored: "www-data", shown: "www-data", choose: "type", typed: "postgres", owner: "postgres" }
            ]
        }

        // Whose process counts is chosen beside the list, and kept.
        function test_pickerOwner(data) {
            if (data.stored !== undefined)
                store.write("monitor/owner", data.stored)
            var h = makeHarness()
            var dlg = openPicker(h)
            var box = dlg.ownerBox
            compare(box.editText, data.shown)
            compare(testHelper.accessible(box).name, "Whose process counts")
            if (data.choose === "type") {
                mouseClick(box.contentItem)
                box.contentItem.selectAll()
                keyClick(Qt.Key_Delete)
                for (var i = 0; i < data.typed.length; ++i)
                    keyClick(data.typed.charAt(i))
                keyClick(Qt.Key_Return)
            } else {
                var index = data.choose === "self" ? 1 : 0
                box.currentIndex = index
                box.activated(index)
            }
            compare(h.supervisor.processOwner, data.owner)
            compare(h.settings.read("monitor/owner", "absent"), data.owner)
            dlg.close()
        }

        function test_pickerCancelChangesNothing() {
            startPickable()
            var h = makeHarness()
            var p = h.page1
            h.supervisor.processName = "keepme"
            var dlg = openPicker(h)
            tryCompare(dlg.procList, "count", 1)
            var cancel = dlg.standardButton(Dialog.Cancel)
            verify(cancel, "Cancel button")
            mouseClick(cancel)
            tryCompare(dlg, "visible", false)
            compare(p.monitorField.text, "keepme")
            compare(h.settings.read("monitor"), "keepme")
        }

        function test_pickerEmptyListSaysWhy() {
            // What "ps -N -U root" prints where only root's processes run.
            testHelper.addStandIn("ps", "exit 0\n")
            var h = makeHarness()
            var dlg = openPicker(h)
            compare(dlg.procList.count, 0)
            // Root's processes are all there is: the list says why it is empty.
            verify(dlg.noProcessNote.visible, "a line about root's processes")
            compare(dlg.noProcessNote.text, "Processes of root are not listed")
            dlg.close()
            tryCompare(dlg, "visible", false)
        }

        // ---- layout -------------------------------------------------------------------

        function test_layoutFitsWindow_data() {
            return [
                { tag: "manual control off", manual: false },
                { tag: "identified device, channels closed", manual: true }
            ]
        }

        function test_layoutFitsWindow(data) {
            var h = makeHarness({ height: 492 })
            var p = h.page1
            if (data.manual) {
                p.groupContolBox.checked = true
                p.wdg_type = "U"
                p.wdg_version = "123"
                p.wdg_channel = "2"
                p.ch1Switch.text = "CH1 Closed"
                p.ch2Switch.text = "CH2 Closed"
                p.get_in_label.text = "TEMP: 23.5\u2103"
            }
            waitForRendering(h)
            var problems = LayoutCheck.problems(p, p)
            compare(problems.join("\n"), "")
        }
    
        function openChecks(h) {
            mouseClick(h.page1.checksButton)
            var dlg = h.page1.madeChecksDialog
            verify(dlg, "the dialog is built on the click")
            tryCompare(dlg, "opened", true)
            return dlg
        }

        // The dialog edits a copy of the stored commands and the modes; Save
        // hands them to the core, which refuses an empty command line and
        // keeps the rows as the user left them.
        function test_checksDialog() {
            store.write("commands/size", "1")
            store.write("commands/1/name", "web")
            store.write("commands/1/command", "true")
            store.write("commands/1/timeout", "7")
            store.flush()
            var h = makeHarness()
            compare(h.page1.commandsLabel.text, "Check commands: 1, none failing")
            compare(testHelper.accessible(h.page1.checksButton).name, "More checks")
            var dlg = openChecks(h)
            compare(dlg.rowModel.count, 1)
            compare(dlg.rowModel.get(0).command, "true")
            compare(dlg.rowModel.get(0).timeout, 7)
            compare(dlg.windowBox.value, 1)
            compare(testHelper.accessible(findChild(dlg.contentItem, "testButton0")).name, "Test check command 1")

            mouseClick(dlg.addButton)
            compare(dlg.rowModel.count, 2)
            dlg.accept()
            tryCompare(dlg, "opened", true)
            compare(findChild(dlg.contentItem, "refusal").text, "Check command 2 is refused: The command is empty")
            compare(dlg.rowModel.count, 2, "the rows are kept")
            compare(h.supervisor.commands.length, 1, "nothing stored")

            dlg.rowModel.setProperty(1, "name", "fails")
            dlg.rowModel.setProperty(1, "command", "echo no; exit 1")
            dlg.windowBox.value = 2
            dlg.observeBox.checked = true
            dlg.accept()
            tryCompare(dlg, "visible", false)
            compare(h.supervisor.commands.length, 2)
            compare(h.settings.read("commands/2/command"), "echo no; exit 1")
            compare(h.supervisor.failureWindow, 2)
            compare(h.supervisor.observeOnly, true)
            // The next ticks run it: the Main tab names it.
            tryCompare(h.page1.commandsLabel, "text", "Check commands: 2, failing: fails", 15000)
        }

        // Test runs the row's command once and shows its exit and output.
        function test_checksDialogTest() {
            var h = makeHarness()
            var dlg = openChecks(h)
            mouseClick(dlg.addButton)
            dlg.rowModel.setProperty(0, "name", "probe")
            dlg.rowModel.setProperty(0, "command", "echo out there; exit 4")
            mouseClick(findChild(dlg.contentItem, "testButton0"))
            tryCompare(dlg, "testTitle", "probe: exit code 4", 10000)
            compare(findChild(dlg.contentItem, "testOutput").text, "out there\n")
            dlg.reject()
            tryCompare(dlg, "visible", false)
            compare(h.supervisor.commands.length, 0, "Cancel stores nothing")
        }

        // Every control of the dialog is reached with the Tab key, in the
        // order it is read.
        function test_checksDialogByKeyboard() {
            var h = makeHarness()
            var dlg = openChecks(h)
            mouseClick(dlg.addButton)
            var seen = []
            for (var i = 0; i < 12; ++i) {
                keyClick(Qt.Key_Tab)
                var item = dlg.contentItem.Window.activeFocusItem
                // A spin box's field carries no name of its own: the box does.
                while (item && !testHelper.accessible(item).name && item.parent)
                    item = item.parent
                var name = item ? testHelper.accessible(item).name : ""
                if (seen.indexOf(name) < 0)
                    seen.push(name)
            }
            var wanted = ["Name of check command 1", "Command line of check command 1",
                          "Time-out in seconds of check command 1", "Test check command 1",
                          "Remove check command 1", "Add a command",
                          "Failed ticks in a row before the keep-alive is withheld",
                          "Grace period after start, in seconds",
                          "Observe only: every check runs and reports, but the keep-alive is never withheld"]
            for (var w = 0; w < wanted.length; ++w)
                verify(seen.indexOf(wanted[w]) >= 0, wanted[w] + " not reached; reached: " + seen.join(" / "))
            dlg.reject()
        }

        function recordFile() {
            return testHelper.env("XDG_STATE_HOME") + "/Halberk/Varnacle3/reset-record.json"
        }

        function test_resetNoticeAndGuard_data() {
            return [
                { tag: "a first reset", earlier: 0, guard: false },
                { tag: "the third within the hour", earlier: 2, guard: true }
            ]
        }

        // The start found a withholding from an earlier boot: the tab says why
        // the machine was restarted until dismissed, and after too many the
        // guard holds it in observe-only mode until Back to normal.
        function test_resetNoticeAndGuard(data) {
            var now = new Date().toISOString()
            var resets = []
            for (var i = 0; i < data.earlier; ++i)
                resets.push(now)
            verify(testHelper.writeFile(recordFile(), JSON.stringify({
                version: 1, resets: resets, resetsTotal: resets.length,
                pending: { check: "process", detail: "process nginx is not running normally",
                           since: now, t1Seconds: 300, bootId: "an earlier boot" } })))
            if (data.guard)
                testHelper.collectWarnings()
            var h = makeHarness()
            var notice = h.page1.resetNoticeLabel
            verify(notice.visible)
            verify(notice.text.indexOf("The machine was restarted after the keep-alive had been withheld since ") === 0, notice.text)
            verify(notice.text.indexOf(": process nginx is not running normally") > 0, notice.text)
            var normal = findChild(h.page1, "normalButton")
            compare(!!(normal && normal.visible), data.guard)
            if (data.guard) {
                verify(h.page1.modeLabel.text.indexOf("Reset-loop guard: 3 restarts") === 0, h.page1.modeLabel.text)
                compare(testHelper.accessible(normal).name, "Leave observe-only mode")
                mouseClick(normal)
                compare(h.supervisor.observeOnly, false)
                compare(h.page1.modeLabel.text, "")
                tryVerify(function() { var b = findChild(h.page1, "normalButton"); return !b || !b.visible }, 5000,
                          "the button goes")
            }
            var dismiss = findChild(h.page1, "dismissResetButton")
            compare(testHelper.accessible(dismiss).name, "Dismiss the notice of the restart")
            mouseClick(dismiss)
            verify(!notice.visible)
            compare(h.supervisor.resetNotice, "")
        }
    }
}
