import QtQuick 2.10
import QtQuick.Controls 2.3
import QtQuick.Controls.Material 2.3
import "legacywrite.js" as LegacyWrite

// Main tab: port choice, monitoring targets and manual control of the device.
// settings, serial, process, urlmaintimer, serialCommand, first_ack and
// connected_logged belong to the main window and are reached through its scope.
Page1Form {
    id: mainTab

    property alias rescanTimer: rescanTimer
    // The fields' menus, built on the first right-click on their field and
    // kept; null until then. Qt.labs.platform is loaded with them, not at start.
    property QtObject urlContextMenu: null
    property QtObject monitorContextMenu: null
    // Built on first use (processDialog()) and kept; null until then.
    property Dialog selectProcessDialog: null

    label_info.text: qsTr("Type: %1, Version: %2, Channels: %3")
                     .arg(wdg_type === "U" ? "Tarn2" : (wdg_type === "L" ? "Fell" : qsTr("n/a")))
                     .arg(wdg_version)
                     .arg(wdg_channel)

    deviceStatusText: deviceState === "answered"
                      ? qsTr("The device answered. %1").arg(label_info.text)
                      : deviceState === "sent" ? qsTr("Keep-alive sent, waiting for the device")
                                               : qsTr("No device")

    Timer {
        id: rescanTimer
        interval: 10000
        repeat: true
        running: false
        onTriggered: {
            console.log("Rescan triggered")
            mainTab.scan()
        }
    }

    // The picker with its list and model costs memory all day; most users
    // never open it.
    Component {
        id: processDialogComponent

        Dialog {
            id: selectProcessDialog
            modal: true
            title: qsTr("Select a Process")
            x: Math.round((parent.width - width) / 2)
            y: 10
            width: Math.round(parent.width * 0.9)
            height: parent.height - 20
            standardButtons: Dialog.Cancel
            // The rows are chosen with the arrow keys and Enter too.
            onOpened: procList.forceActiveFocus()

            property alias bHolder: bHolder
            property alias procList: procList
            property alias noProcessNote: noProcessNote

            function prepare() {
                bHolder.running = true
                procList.sysProcModel.reload()
            }

            BusyIndicator {
                id: bHolder
                running: true
                anchors.centerIn: parent
                width: selectProcessDialog.width / 2
                height: selectProcessDialog.height / 2
            }

            SystemProcessList {
                id: procList
                anchors.fill: parent
                clip: true
                tableBackground: "#eaffcd"
                onSelectProcess: {
                    monitorField.text = name
                    selectProcessDialog.close()
                }
            }

            // The list leaves root's processes out; without this line a machine
            // where only root's run shows an empty list and no reason.
            Label {
                id: noProcessNote
                anchors.centerIn: parent
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                visible: !bHolder.running && procList.count === 0
                text: qsTr("Processes of root are not listed")
            }

            Connections {
                target: procList.sysProcModel
                function onReloaded() {
                    console.log("Process model reloaded")
                    bHolder.running = false
                }
            }
        }
    }

    function processDialog() {
        if (!selectProcessDialog)
            selectProcessDialog = processDialogComponent.createObject(mainTab)
        return selectProcessDialog
    }

    // A menu for `field`, made as if declared in this tab.
    function fieldMenu(field) {
        var component = Qt.createComponent("TextFieldMenu.qml")
        if (component.status !== Component.Ready) {
            console.warn("Cannot build TextFieldMenu.qml:", component.errorString())
            return null
        }
        return component.createObject(mainTab, { textField: field })
    }

    function fillPorts(list) {
        portsCombo.model = list
    }

    function scan() {
        var list = serial.channels()
        fillPorts(list)
        if (list.length > 0)
            rescanTimer.stop()
    }

    function portChanged() {
        var name = portsCombo.currentText
        urlmaintimer.stop()
        serial.close()
        var opened = serial.open(name)
        first_ack = true
        connected_logged = false
        wdg_type = ""
        deviceState = "none"
        if (opened) {
            console.log("Opened port", name)
            settings.write("port", name, "string")
            if (settings.read("legacy", "false") === "true")
                serialCommand(LegacyWrite.command(settings.read("t1", "5"), true))
        } else {
            console.log("Cannot open port", name)
        }
        urlmaintimer.start()
    }

    portsCombo.onCurrentTextChanged: portChanged()

    scanbtn.onClicked: scan()

    urlCheckBox.onCheckedChanged: {
        if (urlCheckBox.checked) {
            settings.write("ping/on", "true", "bool")
            urlField.text = settings.read("ping/url", "127.0.0.1")
        } else {
            settings.write("ping/on", "false", "bool")
            urlField.text = qsTr("disabled")
        }
    }

    urlField.onEditingFinished: {
        if (urlCheckBox.checked && urlField.text !== "") {
            settings.write("ping/on", "true", "bool")
            settings.write("ping/url", urlField.text, "string")
        }
    }

    urlFieldMouse.onClicked: {
        if (!urlContextMenu)
            urlContextMenu = fieldMenu(urlField)
        if (urlContextMenu)
            urlContextMenu.open()
    }

    monitorCheckBox.onCheckedChanged: settings.write("monitoron", monitorCheckBox.checked ? "true" : "false", "bool")

    monitorField.onTextChanged: settings.write("monitor", monitorField.text, "string")

    monFieldMouse.onClicked: {
        if (!monitorContextMenu)
            monitorContextMenu = fieldMenu(monitorField)
        if (monitorContextMenu)
            monitorContextMenu.open()
    }

    processListTool.onClicked: {
        processDialog().prepare()
        selectProcessDialog.open()
    }

    groupContolBox.onCheckedChanged: settings.write("manualon", groupContolBox.checked ? "true" : "false", "bool")

    // LED and Suspend act on the user's toggles only: replies and the restore
    // at start set these switches too and must not echo back to the device.
    checkBox_l.onToggled: {
        serialCommand("~L" + (checkBox_l.checked ? "1" : "0"))
        settings.write("ledoff", checkBox_l.checked ? "false" : "true", "bool")
    }

    checkBox_p.onToggled: {
        serialCommand("~P" + (checkBox_p.checked ? "1" : "0"))
        settings.write("timerstop", checkBox_p.checked ? "true" : "false", "bool")
    }

    remote_btn_m1.onClicked: serialCommand("~M1")

    remote_btn_m2.onClicked: serialCommand("~M2")

    ch1Switch.onCheckedChanged: serialCommand(ch1Switch.checked ? "~S1" : "~R1")

    ch2Switch.onCheckedChanged: serialCommand(ch2Switch.checked ? "~S2" : "~R2")

    pingTimeoutSlider.onValueChanged: {
        var ms = Math.round(pingTimeoutSlider.value)
        settings.write("ping/timeout", ms.toString(), "int")
        process.timeout = ms
    }

    Component.onCompleted: {
        if (Qt.platform.os === "windows")
            monitorField.placeholderText = "explorer.exe"
        else if (Qt.platform.os === "osx")
            monitorField.placeholderText = "kernel_task"
        else
            monitorField.placeholderText = "nautilus"

        var timeout = parseInt(settings.read("ping/timeout", "1000"), 10)
        if (isNaN(timeout)) {
            console.warn("Stored ping/timeout is not a whole number, using 1000")
            timeout = 1000
        }
        pingTimeoutSlider.value = timeout

        var channels = serial.channels()
        var stored = settings.read("port")
        console.log("Available ports:", channels)
        console.log("Restoring port:", stored)

        if (stored !== "" && channels.indexOf(stored) >= 0) {
            fillPorts([stored])
        } else {
            fillPorts(channels)
            if (channels.length === 0) {
                journal.log(qsTr("No connected watchdogs detected"))
                rescanTimer.start()
            }
        }
    }
}
