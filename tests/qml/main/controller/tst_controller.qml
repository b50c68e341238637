import QtQuick 2.10
import QtTest 1.2
import "../shared"

// The device controller of the main window against the device simulator,
// and its reply parser driven directly.
MainWindowTestCase {
    name: "Controller"

    readonly property var rest: [1, 1, 1, 1, 1, 1, 1, 1, 1]

    function boxes() {
        var page2 = part("page2")
        return [page2.p1Box, page2.p2Box, page2.p3Box, page2.p4Box, page2.p5Box,
                page2.p6Box, page2.p7Box, page2.p8Box, page2.p9Box]
    }

    function indexes() {
        return boxes().map(function(b) { return b.currentIndex })
    }

    function connectedLines() {
        return journalLines().filter(function(l) { return / connected$/.test(l) })
    }

    // Each row once against a device that answers in one write and once
    // against one whose answers come in pieces, as over USB.
    function bothWays(rows) {
        var out = []
        for (var i = 0; i < rows.length; ++i) {
            var whole = Object.assign({}, rows[i])
            var pieces = Object.assign({}, rows[i])
            pieces.tag = rows[i].tag + ", answers in pieces"
            pieces.args = (rows[i].args || []).concat(["--pieces", "10"])
            out.push(whole, pieces)
        }
        return out
    }

    // Answers the simulator had to drop because the port was closed under them.
    function cutAnswers() {
        return devsim.infos().filter(function(i) {
            return i.indexOf("answer dropped") >= 0 || i.indexOf("of answer unread") >= 0
        })
    }

    // Lets the supervision cycle rest and waits until no answer is in flight,
    // so that what a test sends next is all the device gets.
    function quiet() {
        var serial = part("serial")
        part("urlmaintimer").stop()
        tryVerify(function() { return !serial.answerPending() && !serial.isOpen() }, 5000, "no exchange under way")
    }

    // ---- with the simulator -------------------------------------------------

    function test_identification_data() {
        return bothWays([
            { tag: "two channels, default switches", args: [], ledoff: undefined, timerstop: undefined,
              handshake: "~L1~P0~I", type: "U", version: "123", channels: "2",
              line: "Watchdog Tarn2 v123U connected", keepAlive: "~U~G", reading: "TEMP: 23.5\u2103" },
            { tag: "one channel, LED off, suspended", args: ["--type", "L", "--version", "221"],
              ledoff: "true", timerstop: "true",
              handshake: "~L0~P1~I", type: "L", version: "221", channels: "1",
              line: "Watchdog Fell2 v221L connected", keepAlive: "~U", reading: "n/a" }
        ])
    }

    function test_identification(data) {
        prepareStore({ ledoff: data.ledoff, timerstop: data.timerstop })
        useDevice(data.args)
        openWindow()
        var page1 = part("page1")

        verify(devsim.waitForReceived("~U", 8000), "first keep-alive")
        verify(devsim.waitForReceived(data.handshake, 3000), "handshake after the first acknowledgement")
        tryCompare(page1, "wdg_type", data.type, 3000)
        compare(page1.wdg_version, data.version)
        compare(page1.wdg_channel, data.channels)

        devsim.clear()
        tryVerify(function() { return count(devsim.received(), data.keepAlive) >= 2 }, 8000,
                  "two more keep-alives of the identified device")
        compare(devsim.received().filter(function(r) { return r !== data.keepAlive }), [],
                "nothing but keep-alives once identified")
        tryCompare(page1.get_in_label, "text", data.reading, 2000)
        compare(connectedLines().length, 1)
        compare(journalCount(data.line), 1)
        compare(cutAnswers(), [])
    }

    function test_statusDisplay_data() {
        return bothWays([{ tag: "keep-alive acknowledged" }])
    }

    function test_statusDisplay(data) {
        prepareStore({})
        useDevice(data.args)
        openWindow()
        var lamp = part("page1").statusIndicator
        var tray = part("trayIcon")
        var icons = record(tray, "iconChanged", function() { return tray.iconSource })
        var colours = record(lamp, "colorChanged", function() { return String(lamp.color) })
        compare(String(lamp.color), "#2aff00")
        compare(lamp.active, false)

        verify(devsim.waitForReceived("~U", 8000))
        tryVerify(function() { return icons.indexOf("varnac3_g.png") >= 0 }, 3000, "acknowledged")
        tryCompare(tray, "iconSource", "varnac3.png", 3000)
        compare(lamp.active, false)
        compare(icons.slice(0, 3), ["varnac3_y.png", "varnac3_g.png", "varnac3.png"])
        compare(colours.slice(0, 2), ["#f8eb2d", "#2aff00"])
    }

    function test_deviceLostAndBack_data() {
        return bothWays([{ tag: "identified again" }])
    }

    function test_deviceLostAndBack(data) {
        prepareStore({})
        useDevice(data.args)
        openWindow()
        var page1 = part("page1")
        tryCompare(page1, "wdg_type", "U", 10000)
        tryCompare(page1.get_in_label, "text", "TEMP: 23.5\u2103", 5000)
        var types = record(page1, "wdg_typeChanged", function() { return page1.wdg_type })

        var gone = "The watchdog port " + devsim.linkPath + " has vanished."
        var back = "Watchdog port " + devsim.linkPath + " can be used again"
        var ticks = record(part("urlmaintimer"), "triggered", function() { return true })
        devsim.stop()
        tryCompare(page1, "wdg_type", "", 5000)
        compare(page1.wdg_version, "n/a")
        compare(page1.wdg_channel, "n/a")
        compare(page1.get_in_label.text, "n/a")
        compare(page1.portProblemLabel.text, gone)
        verify(page1.portProblemLabel.visible)
        // Told once, however many ticks find the port missing.
        var seen = ticks.length
        tryVerify(function() { return ticks.length >= seen + 2 }, 8000, "two more ticks")
        compare(journalCount(gone), 1)
        compare(journalCount(back), 0)

        devsim.clear()
        verify(devsim.start(data.args))
        tryCompare(page1, "wdg_type", "U", 10000)
        compare(types, ["", "upd", "U"])
        compare(page1.portProblemLabel.text, "")
        verify(!page1.portProblemLabel.visible)
        compare(journalCount(back), 1)
        var received = devsim.received()
        verify(received.indexOf("~L1~P0~I") > received.indexOf("~U"), "handshake after the first keep-alive")
        compare(count(received, "~L1~P0~I"), 1)
        compare(page1.wdg_channel, "2")
        compare(journalCount("Watchdog Tarn2 v123U connected"), 1)
    }

    // Another copy of the program (here: a process holding its claim on the
    // device) feeds the watchdog: this window sends nothing and says why,
    // once, and takes over when the claim is let go.
    function test_deviceHeldByAnotherCopy() {
        prepareStore({})
        useDevice([])
        var dev = testHelper.run("stat", ["-L", "-c", "%Hr-%Lr-%.9Z", devsim.linkPath]).trim()
        verify(/^\d+-\d+-\d+\.\d{9}$/.test(dev), "device number and creation of the port: " + dev)
        var holder = testHelper.startDetached("/usr/bin/python3", ["-c",
            "import fcntl, os, sys, time\n"
            + "fd = os.open(sys.argv[1], os.O_RDONLY | os.O_CREAT, 0o644)\n"
            + "fcntl.flock(fd, fcntl.LOCK_EX)\n"
            + "open(sys.argv[2], 'w').close()\n"
            + "time.sleep(600)\n",
            "/run/lock/varnac3-tty-" + dev + ".lock", testHelper.tempDir() + "/held." + dev])
        verify(holder > 0)
        spawnedPids.push(holder)
        tryVerify(function() { return testHelper.fileExists(testHelper.tempDir() + "/held." + dev) }, 5000,
                  "the claim is held")

        openWindow()
        var page1 = part("page1")
        var ticks = record(part("urlmaintimer"), "triggered", function() { return true })
        tryVerify(function() { return ticks.length >= 2 }, 8000, "two ticks")
        var told = page1.portProblemLabel.text
        verify(told.indexOf("is held by another copy of this program") >= 0, told)
        verify(told.indexOf("pid " + holder + ")") >= 0, told)
        compare(journalCount(told), 1)
        compare(devsim.received(), [])
        compare(page1.wdg_type, "")

        verify(testHelper.kill(holder, 9))
        tryVerify(function() { return devsim.received().indexOf("~U") >= 0 }, 8000, "keep-alive after the claim is free")
        tryCompare(page1.portProblemLabel, "text", "", 1000)
        compare(journalCount("Watchdog port " + devsim.linkPath + " can be used again"), 1)
        compare(journalCount(told), 1)
    }

    function test_writeConfirmation_data() {
        return [
            { tag: "answered", args: [], first: /^<font color="?green"?>OK<\/font>$/, stored: true },
            { tag: "no answer", args: ["--mute", "W"], first: /^<font color="?red"?>Failed<\/font>$/, stored: false }
        ]
    }

    function test_writeConfirmation(data) {
        prepareStore({})
        useDevice(data.args)
        openWindow()
        tryCompare(part("page1"), "wdg_type", "U", 10000)
        var page2 = showSettingsTab()
        tryVerify(function() { return page2.p3Box.enabled }, 5000, "record read on showing")
        var button = page2.writebutton
        var texts = record(button, "textChanged", function() { return button.text })

        win.serialCommand("~WC35AF24F33c")
        compare(win.wait_write, true)
        tryVerify(function() { return texts.length >= 2 }, 4000, "confirmation then Write")
        verify(data.first.test(texts[0]), texts[0])
        compare(texts[1], "Write")
        compare(texts.length, 2)
        compare(win.wait_write, false)
        verify(devsim.waitForReceived("~WC35AF24F33c", 1000))
        if (data.stored) {
            compare(indexes(), [12, 3, 5, 10, 15, 2, 4, 15, 3])
            compare(part("page2").p10spinBox.value, 60)
        }
    }

    function test_commandJournal_data() {
        return [
            { tag: "~T1", cmd: "~T1", line: "Reset requested" },
            { tag: "~T2", cmd: "~T2", line: "Hard reset requested" },
            { tag: "~M1", cmd: "~M1", line: "Remote reset reqested" },
            { tag: "~M2", cmd: "~M2", line: "Remote hard reset requested" },
            { tag: "~S1", cmd: "~S1", line: "Requested channel 1 close" },
            { tag: "~S2", cmd: "~S2", line: "Requested channel 2 close" },
            { tag: "~R1", cmd: "~R1", line: "Requested channel 1 open" },
            { tag: "~R2", cmd: "~R2", line: "Requested channel 2 open" },
            { tag: "~D", cmd: "~D", line: "" },
            { tag: "~F", cmd: "~F", line: "" },
            { tag: "~L0", cmd: "~L0", line: "" }
        ]
    }

    function test_commandJournal(data) {
        prepareStore({})
        useDevice([])
        openWindow()
        var before = journalLines().length
        win.serialCommand(data.cmd)
        var added = journalLines().slice(before)
        if (data.line === "") {
            compare(added, [])
        } else {
            compare(added.length, 1)
            verify(added[0].endsWith(" " + data.line), added[0])
        }
        verify(devsim.waitForReceived(data.cmd, 3000), "device got " + data.cmd)
    }

    function test_commandWithoutPort() {
        prepareStore({})
        noDevice()
        openWindow()
        compare(part("page1").portsCombo.currentText, "")
        win.serialCommand("~M2")
        compare(part("serial").isOpen(), false)
        compare(journalCount("Remote hard reset requested"), 1)
    }

    function test_portAfterCommand_data() {
        return [
            { tag: "test power closes at once", cmd: "~T2", open: false },
            { tag: "test reset waits for an answer", cmd: "~T1", open: true }
        ]
    }

    // What the host does with the port is read from the simulator's record
    // of its opens and closes; the cycle is stopped first, so nothing else
    // opens or closes it.
    function test_portAfterCommand(data) {
        prepareStore({})
        useDevice([])
        openWindow()
        var serial = part("serial")
        tryCompare(part("page1"), "wdg_type", "U", 10000)
        quiet()
        var answers = record(serial, "answerReady", function() { return serial.isOpen() })
        devsim.clear()
        win.serialCommand(data.cmd)
        part("urlmaintimer").stop()
        compare(serial.isOpen(), data.open)
        verify(devsim.waitForReceived(data.cmd, 3000))
        if (data.open) {
            // held for the answer, which does not come, and still held after
            tryVerify(function() { return answers.length === 1 }, 3000, "the wait for an answer ends")
            compare(answers, [true])
            compare(devsim.portEvents(), ["open"])
            compare(devsim.hostOpenCount(), 1)
        } else {
            tryVerify(function() { return devsim.portEvents().length >= 2 }, 3000, "the host closes the port")
            compare(devsim.portEvents(), ["open", "close"])
            compare(devsim.hostOpenCount(), 0)
            compare(answers, [])
        }
    }

    function test_channelEcho_data() {
        return [
            { tag: "channel 1", close: "~S1", open: "~R1", sw: "ch1Switch",
              closedText: "CH1 Closed", openText: "CH1 Open", line: "Requested channel 1 close" },
            { tag: "channel 2", close: "~S2", open: "~R2", sw: "ch2Switch",
              closedText: "CH2 Closed", openText: "CH2 Open", line: "Requested channel 2 close" }
        ]
    }

    // A close reply turns the switch on, whose own handler asks the device
    // once more; the device's echo of that changes nothing.
    function test_channelEcho(data) {
        prepareStore({})
        useDevice([])
        openWindow()
        var sw = part("page1")[data.sw]
        var serial = part("serial")
        compare(sw.checked, false)
        var texts = []
        serial.answerReady.connect(function(a) { texts.push(a) })

        win.processSerialCommand(data.close)
        compare(sw.checked, true)
        compare(sw.text, data.closedText)
        verify(devsim.waitForReceived(data.close, 3000))
        tryVerify(function() { return texts.indexOf(data.close + "\n") >= 0 }, 3000, "device echo handled")
        // Anything the echo made the window send reaches the device before
        // the sentinel does.
        win.serialCommand("~I")
        tryVerify(function() { return texts.indexOf("~I123U\n") >= 0 }, 3000, "sentinel answered")
        compare(count(devsim.received(), data.close), 1)
        compare(journalCount(data.line), 1)
        compare(sw.checked, true)

        win.processSerialCommand(data.open)
        compare(sw.checked, false)
        compare(sw.text, data.openText)
        verify(devsim.waitForReceived(data.open, 3000))
    }

    // ---- compatibility mode -------------------------------------------------

    // The stored T1 goes on the wire as one digit, the same at start, at the
    // port change and from the Write button.
    function test_legacyWrites_data() {
        return [
            { tag: "leading zero", t1: "05", digit: "5" },
            { tag: "two leading zeros", t1: "007", digit: "7" },
            { tag: "above nine", t1: "12", digit: "9" },
            { tag: "zero", t1: "0", digit: "0" },
            { tag: "not a number", t1: "x9", digit: "5" },
            { tag: "never stored", t1: undefined, digit: "5" }
        ]
    }

    function test_legacyWrites(data) {
        prepareStore({ legacy: "true", t1: data.t1 })
        useDevice([])
        openWindow()
        var write = "~W" + data.digit + "\n"
        verify(devsim.waitForReceived(write + "~I", 5000), "port change write")
        verify(devsim.waitForReceived(write, 5000), "start-up write")
        quiet()

        part("tabBar").currentIndex = 1
        part("page2").writebutton.clicked()
        tryVerify(function() { return count(devsim.received(), write) === 2 }, 3000, "Write button")
        var writes = devsim.received().filter(function(r) { return r.indexOf("~W") === 0 })
        compare(writes, [write + "~I", write, write])
    }

    // At start the port change and the start-up each write T1; neither may
    // close the port under the other's answer, and the device is announced
    // once per start and once per port change, not again by the handshake.
    function test_legacyStartUp_data() {
        return bothWays([{ tag: "compatibility mode" }])
    }

    function test_legacyStartUp(data) {
        prepareStore({ legacy: "true", t1: "7" })
        useDevice(data.args)
        openWindow()
        var page1 = part("page1")
        var serial = part("serial")
        var texts = []
        serial.answerReady.connect(function(a) { texts.push(a) })
        var handshakeDone = function() { return texts.indexOf("~L1\n~P0\n~I123U\n") >= 0 }
        var line = "Watchdog Tarn2 v123U connected"

        tryVerify(handshakeDone, 10000, "handshake answered")
        compare(page1.wdg_type, "U")
        var received = devsim.received()
        compare(count(received, "~W7\n~I"), 1)
        compare(count(received, "~W7\n"), 1)
        verify(received.indexOf("~W7\n~I") < received.indexOf("~W7\n"), received.join(" | "))
        compare(texts.slice(0, 2), ["~F7355512033c\n~I123U\n", "~F7355512033c\n"])
        compare(cutAnswers(), [])
        compare(journalCount(line), 1)

        // choosing the port again
        texts = []
        devsim.clear()
        page1.portChanged()
        tryVerify(handshakeDone, 10000, "handshake after the port change answered")
        compare(count(devsim.received(), "~W7\n~I"), 1)
        compare(cutAnswers(), [])
        compare(journalCount(line), 2)
    }

    // ---- the parser driven directly ----------------------------------------

    function test_reading_data() {
        return [
            { tag: "temperature", reply: "~G0235", label: "TEMP: 23.5\u2103" },
            { tag: "whole degrees", reply: "~G0230", label: "TEMP: 23\u2103" },
            { tag: "below ten", reply: "~G0005", label: "TEMP: 0.5\u2103" },
            { tag: "negative", reply: "~G-050", label: "TEMP: -5\u2103" },
            { tag: "digits stop early", reply: "~G12x4", label: "TEMP: 1.2\u2103" },
            { tag: "carriage return kept", reply: "~G0235\r", label: "TEMP: 23.5\u2103" },
            { tag: "input", reply: "~GI001", label: "IN: 1" },
            { tag: "input with filler and CR", reply: "~GIab0\r", label: "IN: 0" },
            { tag: "output", reply: "~GO..1", label: "OUT: 1" },
            { tag: "off", reply: "~GE", label: "n/a" },
            { tag: "fault", reply: "~GF123", label: "n/a" },
            { tag: "bare", reply: "~G", label: "n/a" },
            { tag: "input cut", reply: "~GI1", label: "n/a" },
            { tag: "temperature cut", reply: "~G02", label: "n/a" },
            { tag: "input cut by CR", reply: "~GI\r", label: "n/a" },
            { tag: "zero degrees", reply: "~G0000", label: "TEMP: 0\u2103" },
            { tag: "plus sign", reply: "~G+235", label: "TEMP: 23.5\u2103" },
            { tag: "no digit", reply: "~G----", label: "n/a" },
            { tag: "sign and no digit", reply: "~G-x12", label: "n/a" },
            { tag: "blanks", reply: "~G    ", label: "n/a" },
            { tag: "carriage returns", reply: "~G\r\r\r\r", label: "n/a" }
        ]
    }

    function test_reading(data) {
        prepareStore({})
        noDevice()
        openWindow()
        var label = part("page1").get_in_label
        label.text = "unchanged"
        win.processSerialCommand(data.reply)
        compare(label.text, data.label)
    }

    function test_readingInAnswer() {
        prepareStore({})
        noDevice()
        openWindow()
        var page1 = part("page1")
        page1.get_in_label.text = "unchanged"
        page1.statusIndicator.color = "#f8eb2d"
        win.processSerialData("~A\n~G0235\n")
        compare(String(page1.statusIndicator.color), "#2aff00")
        compare(page1.get_in_label.text, "TEMP: 23.5\u2103")
    }

    function test_identityReply_data() {
        return [
            { tag: "two channels", pre: "", reply: "~I123U", type: "U", version: "123", channels: "2",
              line: "Watchdog Tarn2 v123U connected" },
            { tag: "one channel", pre: "", reply: "~I221L", type: "L", version: "221", channels: "1",
              line: "Watchdog Fell2 v221L connected" },
            { tag: "carriage return kept", pre: "", reply: "~I123U\r", type: "U", version: "123", channels: "2",
              line: "Watchdog Tarn2 v123U connected" },
            { tag: "other type", pre: "", reply: "~I300X", type: "X", version: "300", channels: "n/a", line: "" },
            { tag: "again after a loss", pre: "upd", reply: "~I123U", type: "U", version: "123", channels: "2",
              line: "" },
            { tag: "identified again", pre: "L", reply: "~I124U", type: "U", version: "124", channels: "2",
              line: "Watchdog Tarn2 v124U connected" },
            { tag: "cut before the type", pre: "", reply: "~I123", type: "", version: "n/a", channels: "n/a",
              line: "" },
            { tag: "cut short", pre: "", reply: "~I1", type: "", version: "n/a", channels: "n/a", line: "" }
        ]
    }

    function test_identityReply(data) {
        prepareStore({})
        noDevice()
        openWindow()
        var page1 = part("page1")
        page1.wdg_type = data.pre
        win.processSerialCommand(data.reply)
        compare(page1.wdg_type, data.type)
        compare(page1.wdg_version, data.version)
        compare(page1.wdg_channel, data.channels)
        compare(connectedLines().length, data.line === "" ? 0 : 1)
        if (data.line !== "")
            compare(journalCount(data.line), 1)
    }

    function test_record_data() {
        var rows = [
            { tag: "full record", reply: "~FC35AF24F33c", known: true,
              indexes: [12, 3, 5, 10, 15, 2, 4, 15, 3], spin: 60, rest: true },
            { tag: "full record, either case", reply: "~Fc35af24f33C", known: true,
              indexes: [12, 3, 5, 10, 15, 2, 4, 15, 3], spin: 60, rest: true },
            { tag: "T3 above ten", reply: "~F53C5512033c", known: true,
              indexes: [5, 3, 10, 5, 5, 1, 2, 0, 3], spin: 60, rest: true },
            { tag: "threshold above the box", reply: "~F535551203ff", known: true,
              indexes: [5, 3, 5, 5, 5, 1, 2, 0, 3], spin: 125, rest: true },
            { tag: "not a digit", reply: "~F5G55512033c", known: true,
              indexes: [5, -1, 5, 5, 5, 1, 2, 0, 3], spin: 60, rest: true },
            { tag: "short record", reply: "~F53", known: true,
              indexes: [5, 3, -1, -1, -1, -1, -1, -1, -1], spin: 1, rest: false },
            { tag: "full record and CR", reply: "~FC35AF24F33c\r", known: false },
            { tag: "short record and CR", reply: "~F53\r", known: false },
            { tag: "cut record", reply: "~FC35AF", known: false },
            { tag: "bare", reply: "~F", known: false }
        ]
        var out = []
        for (var i = 0; i < rows.length; ++i) {
            for (var shown = 0; shown < 2; ++shown) {
                var row = Object.assign({}, rows[i])
                row.shownFirst = shown === 0
                row.tag += row.shownFirst ? ", tab shown" : ", tab shown after"
                out.push(row)
            }
        }
        return out
    }

    // Each row with the Settings tab shown before the replies, and with the
    // replies held for the tab until it is first shown: it must show the same.
    function test_record(data) {
        prepareStore({})
        noDevice()
        openWindow()
        if (data.shownFirst)
            showSettingsTab()
        win.processSerialCommand("~F11111111101")
        if (data.shownFirst) {
            compare(indexes(), rest)
            compare(part("page2").p10spinBox.value, 1)
        }
        if (!data.known)
            ignoreWarning("Unknown settings")
        win.processSerialCommand(data.reply)
        if (!data.shownFirst)
            compare(findChild(win, "page2"), null, "the tab is not built by a reply")
        var page2 = showSettingsTab()
        compare(page2.writebutton.enabled, data.known)
        if (!data.known) {
            compare(indexes(), rest)
            return
        }
        compare(indexes(), data.indexes)
        compare(page2.p10spinBox.value, data.spin)
        compare(page2.p1Box.enabled, true)
        compare(page2.p2Box.enabled, true)
        var others = boxes().slice(2)
        for (var i = 0; i < others.length; ++i)
            compare(others[i].enabled, data.rest, "p" + (i + 3) + "Box enabled")
        compare(page2.p10spinBox.enabled, data.rest)
    }

    // What the Settings tab shows after `replies`, with the tab shown
    // before them or only after.
    function tabAfter(replies, unknown, shownFirst) {
        openWindow()
        if (shownFirst)
            showSettingsTab()
        for (var u = 0; u < unknown; ++u)
            ignoreWarning("Unknown settings")
        for (var i = 0; i < replies.length; ++i)
            win.processSerialCommand(replies[i])
        var page2 = showSettingsTab()
        var state = boxes().map(function(b) { return b.currentIndex + (b.enabled ? "" : " off") })
        state.push("threshold " + page2.p10spinBox.value + (page2.p10spinBox.enabled ? "" : " off"))
        state.push("write " + (page2.writebutton.enabled ? "on" : "off"))
        part("urlmaintimer").stop()
        win.destroy()
        win = null
        wait(50)
        return state
    }

    function test_recordsHeldForTab_data() {
        return [
            { tag: "whole, then short", replies: ["~FC35AF24F33c", "~F53"], unknown: 0 },
            { tag: "whole, then no threshold", replies: ["~FC35AF24F33c", "~F535551203G1"], unknown: 0 },
            { tag: "short, then whole", replies: ["~F53", "~FC35AF24F33c"], unknown: 0 },
            { tag: "whole, short, unknown", replies: ["~FC35AF24F33c", "~F53", "~F"], unknown: 1 },
            { tag: "unknown between", replies: ["~FC35AF24F33c", "~F", "~F53", "~F53\r", "~F535551203G1"],
              unknown: 2 },
            { tag: "unknown alone", replies: ["~FC35AF"], unknown: 1 }
        ]
    }

    // Replies that come before the tab was ever shown leave it as they
    // would have left it had it been there all along.
    function test_recordsHeldForTab(data) {
        prepareStore({})
        noDevice()
        var shownFirst = tabAfter(data.replies, data.unknown, true)
        compare(tabAfter(data.replies, data.unknown, false), shownFirst)
    }

    function test_garbage() {
        prepareStore({})
        noDevice()
        openWindow()
        var alphabet = "~AFLPIGSRUWE0123456789abcXYZ\r\n\u0000\u00ff\u2103 "
        var fixed = ["", "~", "\n", "\r", "\r\n\r\n", "~~~~", "~\r", "~I", "~I\r", "~G\r", "~S", "~R9",
                     "~L", "~P", "~F\r\n", "~X123", "A~", "\u0000~A", "~\u0000", "~G\u0000\u0000\u0000\u0000"]
        for (var i = 0; i < fixed.length; ++i)
            win.processSerialData(fixed[i])
        win.processSerialData(undefined)
        win.processSerialCommand(null)
        for (var n = 0; n < 400; ++n) {
            var s = ""
            var len = Math.floor(Math.random() * 24)
            for (var k = 0; k < len; ++k)
                s += alphabet.charAt(Math.floor(Math.random() * alphabet.length))
            win.processSerialData(s)
        }
        // still parsing after all that
        win.processSerialCommand("~G0235")
        compare(part("page1").get_in_label.text, "TEMP: 23.5\u2103")
    }
}
