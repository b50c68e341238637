import QtQuick 2.10
import QtQuick.Controls 2.3
import Settings 1.0
import Varnac3.Supervision 1.0

// Settings tab: the device's configuration record, a view of the device.
// Its replies fill the choosers; the tab reads and writes.
Page2Form {
    id: configTab

    property WatchdogDevice device: null

    Settings {
        id: settings
    }

    readonly property var choosers: [p1Box, p2Box, p3Box, p4Box, p5Box, p6Box, p7Box, p8Box, p9Box]

    // What a configuration reply sets (see the device's recordFields()).
    function applyRecord(fields) {
        if (fields.firstEnabled !== undefined) {
            p1Box.enabled = fields.firstEnabled
            p2Box.enabled = fields.firstEnabled
        }
        if (fields.indexes !== undefined) {
            for (var i = 0; i < choosers.length; ++i)
                choosers[i].currentIndex = fields.indexes[i]
        }
        if (fields.threshold !== undefined)
            p10spinBox.value = fields.threshold
        if (fields.restEnabled !== undefined) {
            for (var j = 2; j < choosers.length; ++j)
                choosers[j].enabled = fields.restEnabled
            p10spinBox.enabled = fields.restEnabled
        }
        if (fields.writeEnabled !== undefined)
            writebutton.enabled = fields.writeEnabled
    }

    Connections {
        target: device
        function onRecordReceived(fields) { applyRecord(fields) }
        function onWriteStateChanged() {
            if (device.writeState === "confirmed")
                writebutton.text = "<font color=\"green\">" + qsTranslate("main", "OK") + "</font>"
            else if (device.writeState === "failed")
                writebutton.text = "<font color=\"red\">" + qsTranslate("main", "Failed") + "</font>"
            else
                return
            refusedTimer.restart()
        }
    }

    // The tab shows, once built, what the replies before it have set.
    Component.onCompleted: if (device) applyRecord(device.record)

    // Each showing of the tab: older devices take T1 only; newer ones are asked
    // for their record.
    function showTab() {
        if (device.legacy) {
            p1Box.currentIndex = device.legacyT1
            readbutton.enabled = false
            for (var i = 1; i < choosers.length; ++i)
                choosers[i].enabled = false
            writebutton.enabled = true
        } else {
            readbutton.enabled = true
            device.readRecord()
        }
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
        device.writeLegacy(index)
    }

    function writeRecord() {
        var indexes = [p1Box.currentIndex, p2Box.currentIndex]
        var threshold = -1
        if (p3Box.enabled) {
            threshold = thresholdValue()
            if (threshold < 0) {
                showWriteFailed()
                return
            }
            for (var i = 2; i < choosers.length; ++i)
                indexes.push(choosers[i].currentIndex)
        }
        device.writeRecord(indexes, threshold)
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

    readbutton.onClicked: device.readRecord()

    writebutton.onClicked: {
        if (device.legacy)
            writeLegacy()
        else
            writeRecord()
    }
}
