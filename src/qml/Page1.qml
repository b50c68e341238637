import QtQuick 2.10
import QtQuick.Controls 2.3
import QtQuick.Layouts 1.3
import QtQuick.Controls.Material 2.3
import QtQuick.Window 2.10
import Varnac3.Supervision 1.0
import Settings 1.0

// Main tab: port choice, monitoring targets and manual control of the device:
// a view of the supervision core, which it is given.
Page1Form {
    id: mainTab

    property Supervisor supervisor: null
    readonly property WatchdogDevice device: supervisor ? supervisor.device : null
    // The lamp, as the window has it.
    property color lampColor: "#2aff00"
    property bool lampActive: false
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

    wdg_type: device ? device.type : ""
    wdg_version: device ? device.version : qsTr("n/a")
    wdg_channel: device ? device.channels : qsTr("n/a")
    deviceState: device ? device.state : "none"
    statusIndicator.color: lampColor
    statusIndicator.active: lampActive
    get_in_label.text: device ? device.reading : qsTr("n/a")
    portProblemLabel.text: device ? device.portProblem : ""
    modeLabel.text: supervisor ? supervisor.modeText : ""
    stateLabel.text: supervisor ? supervisor.stateText : ""
    stateLabel.color: supervisor && supervisor.stateAlarm ? "#b00020"
                      : supervisor && supervisor.feedState === "fed" ? "#1b5e20" : "#8a6d00"
    checksLabel.text: {
        if (!supervisor)
            return ""
        var parts = []
        var list = supervisor.checkResults
        for (var i = 0; i < list.length; ++i) {
            var t = String(list[i].text).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
            parts.push(list[i].ok ? "\u2713 " + t : "<font color=\"#b00020\">\u2717 " + t + "</font>")
        }
        return parts.join("<br>")
    }
    normalButtonShown: supervisor ? supervisor.observeOnly : false
    onNormalClicked: supervisor.observeOnly = false
    resetNoticeLabel.text: supervisor ? supervisor.resetNotice : ""
    onDismissResetClicked: supervisor.dismissResetNotice()
    commandsLabel.text: !supervisor ? ""
                        : supervisor.commandsText !== "" ? supervisor.commandsText
                                                         : qsTr("No check commands of your own")
    commandsLabel.color: supervisor && !supervisor.commandsOk ? "#b00020" : Material.foreground
    checksButton.onClicked: checksDialog().open()

    portsCombo.model: device ? device.ports : []
    portsCombo.currentIndex: device ? device.ports.indexOf(device.port) : -1
    portsCombo.onActivated: device.port = portsCombo.textAt(index)

    urlCheckBox.checked: supervisor ? supervisor.networkCheck : false
    urlCheckBox.onToggled: supervisor.networkCheck = urlCheckBox.checked
    urlField.text: supervisor ? supervisor.pingAddress : qsTr("disabled")
    urlField.onTextEdited: supervisor.pingAddress = urlField.text
    urlField.onEditingFinished: supervisor.commitPingAddress()
    requireBox.currentIndex: supervisor && supervisor.pingRequire === "all" ? 1 : 0
    requireBox.onActivated: supervisor.pingRequire = index === 1 ? "all" : "any"

    monitorCheckBox.checked: supervisor ? supervisor.processCheck : false
    monitorCheckBox.onToggled: supervisor.processCheck = monitorCheckBox.checked
    monitorField.text: supervisor ? supervisor.processName : ""
    monitorField.onTextEdited: supervisor.processName = monitorField.text

    bounds: supervisor ? supervisor.bounds : ({})
    pingTimeoutSlider.value: supervisor ? supervisor.pingTimeout : 1000
    pingTimeoutSlider.onMoved: supervisor.pingTimeout = Math.round(pingTimeoutSlider.value)

    checkBox_l.checked: device ? device.led : true
    checkBox_p.checked: device ? device.suspended : false
    ch1Switch.checked: device ? device.channel1 : false
    ch2Switch.checked: device ? device.channel2 : false

    // Where the tab keeps its own choices.
    Settings {
        id: settings
    }

    Connections {
        target: device
        function onChannel1TextChanged() { ch1Switch.text = device.channel1Text }
        function onChannel2TextChanged() { ch2Switch.text = device.channel2Text }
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
            property alias ownerBox: ownerBox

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
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.bottom: ownerRow.top
                anchors.bottomMargin: 4
                clip: true
                tableBackground: "#eaffcd"
                onSelectProcess: {
                    supervisor.processName = name
                    selectProcessDialog.close()
                }
            }

            // A process of the same name run by another user must not pass
            // for the watched one where that matters.
            RowLayout {
                id: ownerRow
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                spacing: 8

                Label {
                    text: qsTr("Whose process counts:")
                }

                ComboBox {
                    id: ownerBox
                    objectName: "ownerBox"
                    Layout.fillWidth: true
                    editable: true
                    model: [qsTr("Any user"), qsTr("Only this program's user")]
                    Accessible.name: qsTr("Whose process counts")
                    Accessible.description: qsTr("Any user, only this program's user, or the name of a user")

                    function show(owner) {
                        if (owner === "")
                            currentIndex = 0
                        else if (owner === "$self")
                            currentIndex = 1
                        else {
                            currentIndex = -1
                            editText = owner
                        }
                    }

                    function ownerOf(text) {
                        var i = find(text)
                        return i === 0 ? "" : i === 1 ? "$self" : text.trim()
                    }

                    Component.onCompleted: show(supervisor.processOwner)
                    onActivated: supervisor.processOwner = ownerOf(textAt(index))
                    onAccepted: supervisor.processOwner = ownerOf(editText)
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

    // Built on first use and kept.
    property Dialog madeChecksDialog: null

    // A control reached by the keyboard is scrolled into sight: the state
    // line above can push the last rows below the window's edge.
    Connections {
        target: mainTab.Window.window
        function onActiveFocusItemChanged() { mainTab.reveal(mainTab.Window.window.activeFocusItem) }
    }
    function reveal(item) {
        var content = pane.contentItem
        if (!item || !content)
            return
        var inside = item
        while (inside && inside !== content)
            inside = inside.parent
        if (!inside)
            return
        var top = item.mapToItem(content, 0, 0).y
        if (top - 8 < pane.contentY)
            pane.contentY = Math.max(0, top - 8)
        else if (top + item.height + 8 > pane.contentY + pane.height)
            pane.contentY = Math.max(0, Math.min(pane.contentHeight - pane.height, top + item.height + 8 - pane.height))
    }

    // The remote outputs reset or power-cycle the machine wired to them: the
    // user is asked first, and told when no watchdog is there to do it.
    property Dialog confirmBox: null
    function confirmAction(action) {
        if (!confirmBox) {
            var component = Qt.createComponent("ConfirmDialog.qml")
            if (component.status !== Component.Ready) {
                console.warn("Cannot build ConfirmDialog.qml:", component.errorString())
                return
            }
            confirmBox = component.createObject(mainTab)
        }
        var reset = action === "remoteReset"
        var title = reset ? qsTr("Remote Reset") : qsTr("Remote Power")
        if (!device || device.type === "" || device.state === "none") {
            confirmBox.ask(title, qsTr("No watchdog answers: nothing was sent."), "", null, false)
            return
        }
        confirmBox.ask(title,
                       reset ? qsTr("The watchdog pulses its reset output now: the machine wired to it is reset.")
                             : qsTr("The watchdog pulses its power output now: the machine wired to it is switched off and on again."),
                       reset ? qsTr("Reset it") : qsTr("Power-cycle it"),
                       function() { device[action]() }, true)
    }

    function checksDialog() {
        if (!madeChecksDialog) {
            var component = Qt.createComponent("ChecksDialog.qml")
            if (component.status !== Component.Ready) {
                console.warn("Cannot build ChecksDialog.qml:", component.errorString())
                return null
            }
            madeChecksDialog = component.createObject(mainTab, { supervisor: supervisor })
        }
        return madeChecksDialog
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

    scanbtn.onClicked: device.scan()

    urlFieldMouse.onClicked: {
        if (!urlContextMenu)
            urlContextMenu = fieldMenu(urlField)
        if (urlContextMenu)
            urlContextMenu.open()
    }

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

    // The switches act on the user's toggles only: replies and the restore
    // at start set them too and must not echo back to the device.
    checkBox_l.onToggled: device.setLedOn(checkBox_l.checked)
    checkBox_p.onToggled: device.setSuspendedOn(checkBox_p.checked)
    ch1Switch.onToggled: device.setChannel(1, ch1Switch.checked)
    ch2Switch.onToggled: device.setChannel(2, ch2Switch.checked)

    remote_btn_m1.onClicked: confirmAction("remoteReset")

    remote_btn_m2.onClicked: confirmAction("remotePower")

    Component.onCompleted: {
        if (Qt.platform.os === "windows")
            monitorField.placeholderText = "explorer.exe"
        else if (Qt.platform.os === "osx")
            monitorField.placeholderText = "kernel_task"
        else
            monitorField.placeholderText = "nautilus"
        groupContolBox.checked = settings.read("manualon", "false") === "true"
    }
}
