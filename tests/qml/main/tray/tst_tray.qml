import QtQuick 2.10
import QtTest 1.2
import "../shared"

// The window where the desktop has a system tray: it may start hidden and it
// hides instead of closing.
MainWindowTestCase {
    name: "MainWindowWithTray"

    SignalSpy {
        id: quitSpy
        target: testEngine
        signalName: "quit"
    }

    function init() {
        quitSpy.clear()
    }

    // The runner's wrapper starts a tray host or does not run the tests at all.
    function withTray() {
        verify(part("trayIcon").available, "the desktop reports a system tray")
    }

    function test_startVisibility_data() {
        return [
            { tag: "hidden on start", visible: "false", shown: false },
            { tag: "shown on start", visible: "true", shown: true },
            { tag: "never chosen", visible: undefined, shown: true }
        ]
    }

    function test_startVisibility(data) {
        prepareStore({ visible: data.visible })
        noDevice()
        openWindow()
        withTray()
        compare(win.visible, data.shown)
        compare(showApplicationTab().hideSwitch.checked, !data.shown)
    }

    function test_closeHidesAndIconBringsBack() {
        prepareStore({})
        noDevice()
        openWindow()
        withTray()
        compare(win.visible, true)
        var accepted = []
        win.closing.connect(function(close) { accepted.push(close.accepted) })
        win.close()
        compare(accepted, [false])
        compare(win.visible, false)
        compare(quitSpy.count, 0)
        part("trayIcon").iconClicked()
        compare(win.visible, true)
        win.close()
        compare(win.visible, false)
        appServer.incomingMessage("show")
        compare(win.visible, true)
    }

    SignalSpy {
        id: messageSpy
        signalName: "messageShown"
    }

    // What the core wants heard at once (withholding started, the reset-loop
    // guard) goes to the desktop beside the icon.
    function test_noticeShownByTheTray() {
        prepareStore({})
        noDevice()
        openWindow()
        withTray()
        messageSpy.target = part("trayIcon")
        messageSpy.clear()
        supervisor.notice("Keep-alive withheld", "process nginx is not running normally. The watchdog will reset the machine in about 5 min.")
        compare(messageSpy.count, 1)
        compare(messageSpy.signalArguments[0][0], "Keep-alive withheld")
        compare(messageSpy.signalArguments[0][1], "process nginx is not running normally. The watchdog will reset the machine in about 5 min.")
    }

    // How the feeding stands, the same everywhere: the Main tab's state line
    // (its colour), each check's line, the tray icon's mark and its tool
    // tip. Each failing check is made to fail once the device was
    // identified, as it happens in use; T1 then comes from the device's
    // record, read after the handshake, for the countdown.
    function test_stateShownEverywhere_data() {
        var pingOn = { "ping/on": "true", "ping/url": "127.0.0.1" }
        return [
            { tag: "fed", device: true, store: {}, feed: "fed", mark: "",
              line: /^Fed: last acknowledged \d\d:\d\d:\d\d$/, colour: "#1b5e20" },
            { tag: "withheld by ping", device: true, store: pingOn, fail: "ping", feed: "withheld", mark: "withheld",
              line: /^Keep-alive withheld: .*127\.0\.0\.1.*\. The watchdog resets the machine in about [1-5] min$/,
              check: "\u2717 127.0.0.1 does not answer ping", colour: "#b00020" },
            { tag: "withheld by process", device: true, store: { monitoron: "true" }, fail: "process",
              feed: "withheld", mark: "withheld",
              line: /^Keep-alive withheld: .*vnc3w.*\. The watchdog resets the machine in about [1-5] min$/,
              check: "is not running normally", colour: "#b00020" },
            { tag: "withheld by command", device: true,
              store: { "commands/size": "1", "commands/1/name": "web" }, fail: "command",
              feed: "withheld", mark: "withheld",
              line: /^Keep-alive withheld: .*web.*\. The watchdog resets the machine in about [1-5] min$/,
              check: "\u2717 check command web fails", colour: "#b00020" },
            { tag: "no watchdog", device: false, store: {}, feed: "noDevice", mark: "noDevice",
              line: /^No watchdog found\. Plug it in\..*VARNAC3_EXTRA_PORTS/, colour: "#b00020" },
            { tag: "port problem", device: true, store: {}, fail: "port", feed: "portProblem", mark: "noDevice",
              line: /./, colour: "#b00020" },
            { tag: "suspended", device: true, store: { timerstop: "true" }, feed: "suspended", mark: "suspended",
              line: /^Suspended: the watchdog's timer stands still, nothing resets the machine$/, colour: "#8a6d00" },
            { tag: "observe-only", device: true, store: Object.assign({ "checks/observe": "true" }, pingOn),
              fail: "ping", feed: "fed", mark: "", line: /^Fed: last acknowledged/, colour: "#1b5e20",
              check: "\u2717 127.0.0.1 does not answer ping", mode: /^Observe-only: / },
            { tag: "grace", device: true, store: Object.assign({ "checks/grace": "600" }, pingOn),
              fail: "ping", feed: "fed", mark: "", line: /^Fed: last acknowledged/, colour: "#1b5e20",
              check: "\u2717 127.0.0.1 does not answer ping", mode: /^Grace period after start until / }
        ]
    }

    function test_stateShownEverywhere(data) {
        var flag = testHelper.tempDir() + "/vnc3fail"
        testHelper.removeFile(flag)
        // Fails while the flag file is there.
        testHelper.addStandIn("ping", "[ -e '" + flag + "' ] && exit 1\nexit 0\n")
        var values = Object.assign({}, data.store)
        var target = null
        if (data.fail === "process") {
            target = startUniqueProcess()
            values.monitor = target.name
        }
        if (data.fail === "command")
            values["commands/1/command"] = "test ! -e '" + flag + "'"
        prepareStore(values)
        if (data.device)
            useDevice([])
        else
            noDevice()
        openWindow()
        withTray()
        var page1 = part("page1")
        var tray = part("trayIcon")
        if (data.fail) {
            tryCompare(supervisor, "feedState", "fed", 20000)
            tryVerify(function() { return supervisor.t1Seconds > 0 }, 5000, "T1 read from the device")
            if (data.fail === "process")
                testHelper.kill(target.pid, 9)
            else if (data.fail === "port")
                devsim.stop()
            else
                verify(testHelper.writeFile(flag, "x"))
        }
        tryCompare(supervisor, "feedState", data.feed, 20000)
        if (data.check) {
            tryVerify(function() { return page1.checksLabel.text.indexOf(data.check) >= 0 }, 10000,
                      "the check says: " + data.check + " (says: " + page1.checksLabel.text + ")")
        }
        var line = page1.stateLabel.text
        verify(data.line.test(line), "state line: " + line)
        compare(line, supervisor.stateText)
        compare(String(page1.stateLabel.color), data.colour)
        compare(tray.mark, data.mark)
        compare(tray.toolTip, "USB Varnacle: " + line)
        if (data.mode)
            verify(data.mode.test(page1.modeLabel.text), "mode: " + page1.modeLabel.text)
        testHelper.removeFile(flag)
    }

    // A notice when withholding starts, and one when feeding resumes.
    function test_resumeAnnounced() {
        var flag = testHelper.tempDir() + "/vnc3fail"
        testHelper.removeFile(flag)
        testHelper.addStandIn("ping", "[ -e '" + flag + "' ] && exit 1\nexit 0\n")
        prepareStore({ "ping/on": "true", "ping/url": "127.0.0.1" })
        useDevice([])
        openWindow()
        withTray()
        messageSpy.target = part("trayIcon")
        tryCompare(supervisor, "feedState", "fed", 20000)
        messageSpy.clear()
        verify(testHelper.writeFile(flag, "x"))
        tryCompare(supervisor, "feedState", "withheld", 20000)
        tryCompare(messageSpy, "count", 1, 5000)
        compare(messageSpy.signalArguments[0][0], "Keep-alive withheld")
        testHelper.removeFile(flag)
        tryCompare(supervisor, "feedState", "fed", 20000)
        tryCompare(messageSpy, "count", 2, 5000)
        compare(messageSpy.signalArguments[1][0], "Keep-alive resumed")
        compare(messageSpy.signalArguments[1][1], "The checks pass again and the watchdog is fed.")
        compare(part("trayIcon").mark, "")
    }

    // View log in the tray's menu can be chosen only when there is a journal
    // to open, and otherwise says why.
    function test_viewLogEntry_data() {
        return [
            { tag: "logging off", logging: "false", text: "View log (logging is off)", enabled: false },
            { tag: "logging on", logging: "true", text: "View log", enabled: true }
        ]
    }

    function test_viewLogEntry(data) {
        prepareStore({})
        store.write("logging/enable", data.logging, "bool")
        noDevice()
        openWindow()
        withTray()
        var tray = part("trayIcon")
        tray.menuAboutToShow()
        compare(tray.action("L"), { text: data.text, enabled: data.enabled })
        if (!data.enabled)
            return
        // The journal's file gone (or not yet made): said, and greyed.
        var saved = testJournal.file
        testJournal.file = testHelper.tempDir() + "/vnc3absent.log"
        try {
            tray.menuAboutToShow()
            compare(tray.action("L"), { text: "View log (no journal file yet)", enabled: false })
        } finally {
            testJournal.file = saved
        }
        tray.menuAboutToShow()
        compare(tray.action("L").enabled, true)
    }
}
