import QtQuick 2.10
import QtTest 1.2
import "../page1/layoutcheck.js" as LayoutCheck

Item {
    id: root
    width: 580
    height: 800

    TestCase {
        id: testCase
        name: "Page2"
        when: windowShown

        Component {
            id: harnessComponent
            Page2Harness {}
        }

        SignalSpy {
            id: sentSpy
            signalName: "sentChanged"
        }

        function init() {
            testHelper.clearSettings()
        }

        // A tall harness so that every control is inside the window for clicks.
        function makeHarness(height) {
            var h = createTemporaryObject(harnessComponent, root,
                                          { width: 580, height: height === undefined ? 800 : height })
            verify(h, "harness created")
            sentSpy.target = h
            sentSpy.clear()
            return h
        }

        function setRecord(p, r) {
            p.p1Box.currentIndex = r.t1
            p.p2Box.currentIndex = r.t2
            p.p3Box.currentIndex = r.t3
            p.p4Box.currentIndex = r.t4
            p.p5Box.currentIndex = r.t5
            p.p6Box.currentIndex = r.ch1
            p.p7Box.currentIndex = r.ch2
            p.p8Box.currentIndex = r.limit
            p.p9Box.currentIndex = r.input
            p.p10spinBox.value = r.threshold
        }

        function clickWrite(h) {
            mouseClick(h.page2.writebutton)
            tryCompare(sentSpy, "count", 1)
            return h.sent[h.sent.length - 1]
        }

        // Indexes are the choices' positions: T2 300 ms is index 3, T5 1500 ms is
        // index 15, CH1 POWER is 2, CH2 OUT CLOSED is 4, IN channel TEMP is 3.
        function test_writeFullRecord_data() {
            return [
                { tag: "mixed record", t1: 12, t2: 3, t3: 5, t4: 10, t5: 15, ch1: 2, ch2: 4, limit: 15, input: 3,
                  threshold: 60, expected: "~WC35AF24F33c" },
                { tag: "threshold 5 keeps its leading zero", t1: 0, t2: 0, t3: 0, t4: 0, t5: 0, ch1: 0, ch2: 0, limit: 0,
                  input: 0, threshold: 5, expected: "~W00000000005" },
                { tag: "threshold 125 in lower case", t1: 1, t2: 1, t3: 10, t4: 1, t5: 1, ch1: 1, ch2: 1, limit: 1,
                  input: 1, threshold: 125, expected: "~W11A1111117d" },
                { tag: "largest indexes", t1: 15, t2: 15, t3: 10, t4: 15, t5: 15, ch1: 4, ch2: 3, limit: 15, input: 2,
                  threshold: 0, expected: "~WFFAFF43F200" }
            ]
        }

        function test_writeFullRecord(data) {
            var h = makeHarness()
            setRecord(h.page2, data)
            compare(clickWrite(h), data.expected)
        }

        function test_writeBeforeAnyReplySendsZeros() {
            var h = makeHarness()
            compare(clickWrite(h), "~W00000000000")
        }

        // After a short record the parser clears and disables T3 onwards; the
        // write then carries T1 and T2 only.
        function test_writeShortRecord_data() {
            return [
                { tag: "T1 5, T2 300", t1: 5, t2: 3, expected: "~W53" },
                { tag: "T1 15, T2 1500", t1: 15, t2: 15, expected: "~WFF" }
            ]
        }

        function test_writeShortRecord(data) {
            var h = makeHarness()
            var p = h.page2
            p.p1Box.currentIndex = data.t1
            p.p2Box.currentIndex = data.t2
            var rest = [p.p3Box, p.p4Box, p.p5Box, p.p6Box, p.p7Box, p.p8Box, p.p9Box]
            for (var i = 0; i < rest.length; ++i) {
                rest[i].currentIndex = -1
                rest[i].enabled = false
            }
            p.p10spinBox.enabled = false
            compare(clickWrite(h), data.expected)
        }

        function test_writeLegacy_data() {
            return [
                { tag: "12 is sent as 9", t1: 12, expected: "~W9\n", stored: "12" },
                { tag: "10 is sent as 9", t1: 10, expected: "~W9\n", stored: "10" },
                { tag: "9", t1: 9, expected: "~W9\n", stored: "9" },
                { tag: "7", t1: 7, expected: "~W7\n", stored: "7" },
                { tag: "0", t1: 0, expected: "~W0\n", stored: "0" }
            ]
        }

        function test_writeLegacy(data) {
            var h = makeHarness()
            h.device.legacy = true
            h.settings.write("t1", "3", "int")
            setRecord(h.page2, { t1: data.t1, t2: 4, t3: 4, t4: 4, t5: 4, ch1: 1, ch2: 1, limit: 4, input: 1, threshold: 40 })
            compare(clickWrite(h), data.expected)
            compare(h.settings.read("t1", "none"), data.stored)
            compare(h.sent.length, 1)
        }

        function test_legacyWriteWithoutSelectionSendsNothing() {
            var h = makeHarness()
            h.device.legacy = true
            h.settings.write("t1", "6", "int")
            h.page2.p1Box.currentIndex = -1
            ignoreWarning(/No T1 selected/)
            mouseClick(h.page2.writebutton)
            compare(h.settings.read("t1", "none"), "6")
            verify(h.page2.writebutton.text.indexOf("Failed") >= 0, h.page2.writebutton.text)
            // A write with a choice afterwards: once it is out, anything the
            // first click sent would be out before it.
            h.page2.p1Box.currentIndex = 2
            verify(clickWrite(h).indexOf("~W") === 0)
            compare(h.sent.length, 1)
        }

        function test_readSendsF() {
            var h = makeHarness()
            mouseClick(h.page2.readbutton)
            tryCompare(sentSpy, "count", 1)
            compare(h.sent, ["~F"])
        }

        // Typing goes through the box's validator: keys that could never give
        // a number from 0 to 125 are refused. A text of three digits above 125
        // can be typed; the Write it meets sends nothing (with a diagnostic),
        // the box goes back to its previous value, and the next Write sends
        // that value as shown.
        function test_typedThreshold_data() {
            return [
                { tag: "42", keys: "42", shown: "42", expected: "2a", value: 42 },
                { tag: "125", keys: "125", shown: "125", expected: "7d", value: 125 },
                { tag: "130 is not written", keys: "130", shown: "130", expected: null, value: 60 },
                { tag: "999 is not written", keys: "999", shown: "999", expected: null, value: 60 },
                { tag: "fourth digit refused", keys: "1300", shown: "130", expected: null, value: 60 },
                { tag: "minus refused", keys: "-5", shown: "5", expected: "05", value: 5 },
                { tag: "letters refused", keys: "x", shown: "60", expected: "3c", value: 60 }
            ]
        }

        function test_typedThreshold(data) {
            var h = makeHarness()
            var box = h.page2.p10spinBox
            box.value = 60
            box.contentItem.forceActiveFocus()
            box.contentItem.selectAll()
            for (var i = 0; i < data.keys.length; ++i)
                keyClick(data.keys.charAt(i))
            compare(box.contentItem.text, data.shown)
            if (data.expected === null) {
                ignoreWarning(new RegExp("Threshold \"" + data.shown + "\" is not a whole number from 0 to 125; nothing written"))
                mouseClick(h.page2.writebutton)
                compare(h.sent, [])
                compare(box.contentItem.text, "60")
                compare(clickWrite(h), "~W0000000003c")
            } else {
                compare(clickWrite(h), "~W000000000" + data.expected)
            }
            compare(box.value, data.value)
        }

        // A text in the box that did not come through the validator (pasted by an
        // input method, set from outside) is neither clamped nor written.
        function test_thresholdTextOutsideRangeIsRefused_data() {
            return [
                { tag: "above range", text: "300" },
                { tag: "negative", text: "-4" },
                { tag: "not a number", text: "6o" },
                { tag: "empty", text: "" }
            ]
        }

        function test_thresholdTextOutsideRangeIsRefused(data) {
            var h = makeHarness()
            var box = h.page2.p10spinBox
            box.value = 60
            box.contentItem.text = data.text
            ignoreWarning(/Threshold ".*" is not a whole number from 0 to 125; nothing written/)
            h.page2.writebutton.clicked()
            compare(h.sent.length, 0)
            compare(box.value, 60)
            verify(h.page2.writebutton.text.indexOf("Failed") >= 0, h.page2.writebutton.text)
        }

        // The user empties the box and presses Write: nothing goes to the
        // device, and the button says so for as long as a write the device
        // does not confirm, then reads Write again.
        function test_emptiedThresholdShowsFailed_data() {
            return [
                { tag: "still typing", commit: "" },
                { tag: "after leaving the box", commit: "leave" }
            ]
        }

        function test_emptiedThresholdShowsFailed(data) {
            var h = makeHarness()
            var box = h.page2.p10spinBox
            var button = h.page2.writebutton
            box.value = 60
            box.contentItem.forceActiveFocus()
            box.contentItem.selectAll()
            keyClick(Qt.Key_Backspace)
            compare(box.contentItem.text, "")
            if (data.commit === "leave")
                h.page2.p9Box.forceActiveFocus()
            ignoreWarning(/Threshold "" is not a whole number from 0 to 125; nothing written/)
            var started = Date.now()
            mouseClick(button)
            compare(h.sent, [])
            verify(button.text.indexOf("Failed") >= 0, button.text)
            verify(button.text.indexOf("red") >= 0, "in red: " + button.text)
            tryCompare(button, "text", "Write", 3000)
            verify(Date.now() - started >= 700, "shown for about 800 ms")
        }

        function test_uncommittedThresholdIsWrittenAsShown() {
            var h = makeHarness()
            var box = h.page2.p10spinBox
            box.value = 60
            box.contentItem.text = "12"
            h.page2.writebutton.clicked()
            compare(h.sent, ["~W0000000000c"])
            compare(box.value, 12)
        }

        function test_choices_data() {
            return [
                { tag: "T1", box: "p1Box", count: 16, first: "0", last: "15" },
                { tag: "T2", box: "p2Box", count: 16, first: "0", last: "1500" },
                { tag: "T3", box: "p3Box", count: 11, first: "0", last: "10" },
                { tag: "T4", box: "p4Box", count: 16, first: "0", last: "15" },
                { tag: "T5", box: "p5Box", count: 16, first: "0", last: "1500" },
                { tag: "CH1", box: "p6Box", count: 5, first: "OFF", last: "OUT CLOSED" },
                { tag: "CH2", box: "p7Box", count: 5, first: "OFF", last: "OUT CLOSED" },
                { tag: "limit", box: "p8Box", count: 16, first: "0", last: "15" },
                { tag: "IN", box: "p9Box", count: 4, first: "OFF", last: "TEMP" }
            ]
        }

        // The record's digit is the selection index, so each list must hold
        // exactly the device's range in order.
        function test_choices(data) {
            var h = makeHarness()
            var box = h.page2[data.box]
            compare(box.count, data.count)
            compare(box.textAt(0), data.first)
            compare(box.textAt(data.count - 1), data.last)
        }

        function test_layoutFitsWindow() {
            var h = makeHarness(492)
            waitForRendering(h)
            var problems = LayoutCheck.problems(h.page2, h.page2)
            compare(problems.join("\n"), "")
            verify(h.page2.diagram.status === Image.Ready, "timing diagram loaded")
            fuzzyCompare(h.page2.diagram.width / h.page2.diagram.height, 1.32, 0.05)
        }
    }
}
