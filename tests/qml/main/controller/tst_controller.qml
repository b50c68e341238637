import QtQuick 2.10
import QtTest 1.2
import "../shared"

// The window as a view of the supervision core, with the device simulator:
// the lamp and the tray icon follow a keep-alive, the Settings tab shows a
// write's outcome, and the switches hand the user's choice to the core. What
// the core itself does is tested in tests/supervision.
MainWindowTestCase {
    name: "Controller"

    readonly property var c35: [12, 3, 5, 10, 15, 2, 4, 15, 3]

    function initTestCase() {
        // The network switch turns pinging on: nothing here may leave the machine.
        testHelper.addStandIn("ping", "exit 0\n")
    }

    function boxes(page2) {
        return [page2.p1Box, page2.p2Box, page2.p3Box, page2.p4Box, page2.p5Box,
                page2.p6Box, page2.p7Box, page2.p8Box, page2.p9Box]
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

    function test_statusDisplay_data() {
        return bothWays([{ tag: "keep-alive acknowledged" }])
    }

    // Yellow while a keep-alive is out, green once acknowledged, and the
    // icon back to plain half a second after the answer.
    function test_statusDisplay(data) {
        prepareStore({})
        useDevice(data.args)
        openWindow()
        var lamp = part("page1").statusIndicator
        var tray = part("trayIcon")
        var icons = record(tray, "iconChanged", function() { return tray.iconSource })
        var colours = record(lamp, "colorChanged", function() { return String(lamp.color) })
        var lit = record(lamp, "activeChanged", function() { return lamp.active })
        compare(String(lamp.color), "#2aff00")
        compare(lamp.active, false)

        verify(devsim.waitForReceived("~U", 8000))
        tryVerify(function() { return icons.indexOf("varnac3_g.png") >= 0 }, 3000, "acknowledged")
        tryCompare(tray, "iconSource", "varnac3.png", 3000)
        compare(lamp.active, false)
        compare(icons.slice(0, 3), ["varnac3_y.png", "varnac3_g.png", "varnac3.png"])
        compare(colours.slice(0, 2), ["#f8eb2d", "#2aff00"])
        compare(lit.slice(0, 2), [true, false])
    }

    function test_writeOutcome_data() {
        return [
            { tag: "answered", args: [], first: /^<font color="?green"?>OK<\/font>$/ },
            { tag: "no answer", args: ["--mute", "W"], first: /^<font color="?red"?>Failed<\/font>$/ }
        ]
    }

    // The Write button tells the core's outcome for a while, then is itself again.
    function test_writeOutcome(data) {
        prepareStore({})
        useDevice(data.args)
        openWindow()
        tryCompare(part("page1"), "wdg_type", "U", 10000)
        var page2 = showSettingsTab()
        // The answer to the tab's own request is in before the write goes out.
        tryVerify(function() { return win.device.record.indexes !== undefined }, 5000, "record read on showing")
        var choosers = boxes(page2)
        for (var i = 0; i < choosers.length; ++i)
            choosers[i].currentIndex = c35[i]
        page2.p10spinBox.value = 60
        var button = page2.writebutton
        var texts = record(button, "textChanged", function() { return button.text })

        button.clicked()
        compare(win.device.writeState, "waiting")
        verify(devsim.waitForReceived("~WC35AF24F33c", 3000))
        tryVerify(function() { return texts.length >= 2 }, 4000, "outcome then Write")
        verify(data.first.test(texts[0]), texts[0])
        compare(texts[1], "Write")
        compare(texts.length, 2)
        compare(choosers.map(function(b) { return b.currentIndex }), c35)
    }

    function test_switchesCallCore_data() {
        return [
            { tag: "Green LED", control: "checkBox_l", core: "device", property: "led", value: false,
              sent: "~L0", key: "ledoff", stored: "true" },
            { tag: "Suspend", control: "checkBox_p", core: "device", property: "suspended", value: true,
              sent: "~P1", key: "timerstop", stored: "true" },
            { tag: "CH1", control: "ch1Switch", core: "device", property: "channel1", value: true,
              sent: "~S1", text: "CH1 Closed" },
            { tag: "CH2", control: "ch2Switch", core: "device", property: "channel2", value: true,
              sent: "~S2", text: "CH2 Closed" },
            { tag: "network", control: "urlCheckBox", core: "supervisor", property: "networkCheck", value: true,
              key: "ping/on", stored: "true", field: "urlField", fieldText: "127.0.0.1" },
            { tag: "process", control: "monitorCheckBox", core: "supervisor", property: "processCheck", value: true,
              key: "monitoron", stored: "true" }
        ]
    }

    // A switch turned by the user (it turns, and tells it was turned) hands
    // the choice to the core, which acts on it; the switch then shows the
    // core's state, and the device's words for an output.
    function test_switchesCallCore(data) {
        prepareStore({ manualon: "true" })
        useDevice([])
        openWindow()
        tryCompare(part("page1"), "wdg_type", "U", 10000)
        var page1 = part("page1")
        var sw = page1[data.control]
        var core = data.core === "device" ? win.device : win.supervisor
        compare(core[data.property], !data.value)
        compare(sw.checked, !data.value)
        devsim.clear()

        sw.toggle()
        sw.toggled()
        compare(core[data.property], data.value)
        compare(sw.checked, data.value)
        if (data.sent !== undefined)
            verify(devsim.waitForReceived(data.sent, 3000), data.sent)
        if (data.key !== undefined)
            compare(store.read(data.key), data.stored)
        if (data.text !== undefined)
            tryCompare(sw, "text", data.text, 3000)
        if (data.field !== undefined)
            compare(page1[data.field].text, data.fieldText)
    }
}
