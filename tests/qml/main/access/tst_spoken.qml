import QtQuick 2.10
import QtTest 1.2
import "../shared"

// What the window tells in words besides colours and markup: the lamp and
// the tray icon's tool tip follow the device, the Write button's outcome is
// read without its colour markup, and the slider and spin box report their
// range.
MainWindowTestCase {
    name: "Spoken"

    function initTestCase() {
        testHelper.addStandIn("ping", "exit 0\n")
    }

    function lampWords() {
        return testHelper.accessible(part("page1").statusIndicator)
    }

    function test_lampAndTray_data() {
        return [
            { tag: "device answers", args: [], answered: true,
              words: "The device answered. Type: Tarn2, Version: 123, Channels: 2" },
            { tag: "one channel device", args: ["--type", "L", "--version", "221"], answered: true,
              words: "The device answered. Type: Fell, Version: 221, Channels: 1" },
            { tag: "keep-alive unanswered", args: ["--mute", "U"], answered: false,
              words: "Keep-alive sent, waiting for the device" }
        ]
    }

    function test_lampAndTray(data) {
        prepareStore({})
        useDevice(data.args)
        openWindow()
        var tray = part("trayIcon")
        // Its name follows the state line.
        compare(lampWords().name, "Device status: " + win.supervisor.stateText)
        compare(lampWords().role, Accessible.Graphic)
        compare(lampWords().description, "No device")
        // The tray's tool tip is the state line.
        compare(tray.toolTip, "USB Varnacle: " + win.supervisor.stateText)
        tryVerify(function() { return lampWords().description === data.words }, 10000,
                  "the lamp says: " + data.words + " (says: " + lampWords().description + ")")
        compare(tray.toolTip, "USB Varnacle: " + win.supervisor.stateText)
        compare(lampWords().name, "Device status: " + win.supervisor.stateText)
        if (!data.answered)
            return
        // The device goes away: the next keep-alive finds no port.
        devsim.stop()
        tryVerify(function() { return lampWords().description === "No device" }, 10000,
                  "the lamp says there is no device (says: " + lampWords().description + ")")
        compare(tray.toolTip, "USB Varnacle: " + win.supervisor.stateText)
    }

    function test_writeOutcome_data() {
        return [
            { tag: "answered", args: [], shown: /green.*OK/, said: "OK" },
            { tag: "no answer", args: ["--mute", "W"], shown: /red.*Failed/, said: "Failed" }
        ]
    }

    function test_writeOutcome(data) {
        prepareStore({})
        useDevice(data.args)
        openWindow()
        tryCompare(part("page1"), "wdg_type", "U", 10000)
        var page2 = showSettingsTab()
        tryVerify(function() { return win.device.record.indexes !== undefined }, 5000, "record read on showing")
        var button = page2.writebutton
        compare(testHelper.accessible(button).name, "Write")
        testHelper.realDevice(win.supervisor).serialCommand("~WC35AF24F33c")
        tryVerify(function() { return data.shown.test(button.text) }, 4000, "outcome shown")
        compare(testHelper.accessible(button).name, data.said)
        tryCompare(button, "text", "Write", 4000)
        compare(testHelper.accessible(button).name, "Write")
    }

    function test_rangeReported_data() {
        return [
            { tag: "ping timeout", control: "page1.pingTimeoutSlider", store: { "ping/timeout": "1500" },
              minimum: 200, maximum: 2500, value: 1500, name: "Ping Timeout" },
            { tag: "temperature threshold", control: "page2.p10spinBox", store: {},
              minimum: 0, maximum: 125, value: 60, name: "Temperature Threshold" },
            { tag: "journal size", control: "logSizeBox", store: { "logging/size": "200" }, inSetup: true,
              minimum: 1, maximum: 1024, value: 200, name: "Maximum Size (Mb)" },
            { tag: "old journal files", control: "logCountBox", store: { "logging/count": "5" }, inSetup: true,
              minimum: 1, maximum: 16, value: 5, name: "Old files" }
        ]
    }

    function test_rangeReported(data) {
        prepareStore(data.store)
        useDevice(["--record", "~FC35AF24F33c"])
        openWindow()
        tryCompare(part("page1"), "wdg_type", "U", 10000)
        showSettingsTab()
        if (data.inSetup)
            openLogSetup()
        var path = data.control.split(".")
        var control = part(path[0])
        for (var i = 1; i < path.length; ++i)
            control = control[path[i]]
        tryCompare(control, "value", data.value, 8000)
        var a = testHelper.accessible(control)
        compare(a.minimum, data.minimum)
        compare(a.maximum, data.maximum)
        compare(a.value, data.value)
        compare(a.name, data.name)
    }
}
