import QtQuick 2.10
import QtQuick.Controls 2.3
import "legacywrite.js" as LegacyWrite

// Settings tab: the device's configuration record. Replies fill the choosers
// (main window); this document only reads and writes. settings and
// serialCommand belong to the main window and are reached through its scope.
Page2Form {
    id: configTab

    // One upper-case hexadecimal digit of the record. Anything outside 0..15
    // (16 and above, or no selection) is written as "0" so the record keeps
    // its fixed layout.
    function decimalToChar(d) {
        d = Number(d)
        if (!(d >= 0 && d < 16))
            return "0"
        return Math.floor(d).toString(16).toUpperCase()
    }

    function decimalToHex(d, padding) {
        if (padding === undefined || padding === null)
            padding = 2
        var hex = Math.floor(Number(d)).toString(16).toLowerCase()
        while (hex.length < padding)
            hex = "0" + hex
        return hex
    }

    // A threshold text typed into the box that was not a whole number from
    // 0 to 125. The box keeps its previous value instead of clamping (which
    // would write a value nobody chose), and the next Write is refused.
    property var refusedThreshold: null

    function parseThreshold(text) {
        var t = String(text).trim()
        if (!/^[0-9]+$/.test(t))
            return -1
        var n = parseInt(t, 10)
        return n >= p10spinBox.from && n <= p10spinBox.to ? n : -1
    }

    function refuseThreshold(text) {
        console.warn("Threshold", JSON.stringify(String(text)), "is not a whole number from 0 to 125; nothing written")
        return -1
    }

    // The threshold to write, or -1 when the box holds, or was just left
    // with, a text that is not a whole number from 0 to 125. A text typed but
    // not yet committed counts: the user sees it, so it is either the value
    // written or refused.
    function thresholdValue() {
        if (refusedThreshold !== null) {
            var refused = refusedThreshold
            refusedThreshold = null
            return refuseThreshold(refused)
        }
        var input = p10spinBox.contentItem
        var text = input && input.text !== undefined ? String(input.text) : ""
        if (text === p10spinBox.displayText)
            return p10spinBox.value
        var n = parseThreshold(text)
        if (n < 0)
            return refuseThreshold(text)
        p10spinBox.value = n
        return n
    }

    // A write refused here fails as visibly as one the device leaves
    // unconfirmed.
    Timer {
        id: refusedTimer
        interval: 800
        onTriggered: writebutton.text = qsTr("Write")
    }

    function showWriteFailed() {
        writebutton.text = "<font color=\"red\">" + qsTr("Failed") + "</font>"
        refusedTimer.restart()
    }

    function writeLegacy() {
        var index = p1Box.currentIndex
        if (index < 0) {
            console.warn("No T1 selected; nothing written")
            showWriteFailed()
            return
        }
        settings.write("t1", index.toString(), "int")
        serialCommand(LegacyWrite.command(settings.read("t1", "5"), false))
    }

    function writeRecord() {
        var cmd = "~W" + decimalToChar(p1Box.currentIndex) + decimalToChar(p2Box.currentIndex)
        if (p3Box.enabled) {
            var threshold = thresholdValue()
            if (threshold < 0) {
                showWriteFailed()
                return
            }
            var boxes = [p3Box, p4Box, p5Box, p6Box, p7Box, p8Box, p9Box]
            for (var i = 0; i < boxes.length; ++i)
                cmd += decimalToChar(boxes[i].currentIndex)
            cmd += decimalToHex(threshold, 2)
        }
        serialCommand(cmd)
    }

    p10spinBox.valueFromText: function(text, locale) {
        var n = parseThreshold(text)
        if (n >= 0) {
            refusedThreshold = null
            return n
        }
        refusedThreshold = String(text)
        return p10spinBox.value
    }

    p10spinBox.onValueChanged: refusedThreshold = null

    readbutton.onClicked: serialCommand("~F")

    writebutton.onClicked: {
        if (settings.read("legacy", "false") === "true")
            writeLegacy()
        else
            writeRecord()
    }
}
