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
}
