import QtQuick 2.10
import QtQuick.Controls 2.3
import QtQuick.Layouts 1.3
import QtQuick.Controls.Material 2.3
import Varnac3.Supervision 1.0

// The user's own check commands and how failing checks are judged. Edits a
// copy; nothing reaches the core before Save.
Dialog {
    id: dialog
    objectName: "checksDialog"
    modal: true
    title: qsTr("More checks")
    x: Math.round((parent.width - width) / 2)
    y: 10
    width: Math.round(parent.width * 0.96)
    height: parent.height - 20
    standardButtons: Dialog.Save | Dialog.Cancel

    property Supervisor supervisor: null
    // The core's bounds of the values set here; empty until attached.
    readonly property var bounds: supervisor ? supervisor.bounds : ({})
    // What the Test button last found, and for which row.
    property string testTitle: ""
    property string testOutput: ""
    property bool testOk: true
    property string refusal: ""
    // Reopened after a refused Save: the rows stay as the user left them.
    property bool keepRows: false
    property alias rowModel: rows
    property alias addButton: addButton
    property alias windowBox: windowBox
    property alias graceBox: graceBox
    property alias observeBox: observeBox

    ListModel {
        id: rows
    }

    onAboutToShow: {
        if (keepRows) {
            keepRows = false
            return
        }
        rows.clear()
        var list = supervisor.commands
        for (var i = 0; i < list.length; ++i)
            rows.append({ name: list[i].name, command: list[i].command, timeout: list[i].timeout })
        windowBox.value = supervisor.failureWindow
        graceBox.value = supervisor.graceSeconds
        observeBox.checked = supervisor.observeOnly
        testTitle = ""
        testOutput = ""
        refusal = ""
    }

    onAccepted: {
        var list = []
        for (var i = 0; i < rows.count; ++i) {
            var row = rows.get(i)
            list.push({ name: row.name, command: row.command, timeout: row.timeout })
        }
        var why = supervisor.setCommands(list)
        if (why !== "") {
            refusal = why
            keepRows = true
            open()
            return
        }
        supervisor.failureWindow = windowBox.value
        supervisor.graceSeconds = graceBox.value
        supervisor.observeOnly = observeBox.checked
    }

    Connections {
        target: supervisor
        function onCommandTested(ok, result, output) {
            testOk = ok
            testTitle = testTitle.split(": ")[0] + ": " + result
            testOutput = output
        }
    }

    ScrollView {
        id: scroller
        anchors.fill: parent
        clip: true
        // When the rows and settings are taller than the dialog, the bar
        // stays in sight, so that text cut at the bottom reads as "more
        // below"; the content then keeps clear of it.
        readonly property bool moreThanShown: column.implicitHeight > availableHeight
        ScrollBar.vertical.policy: moreThanShown ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
        contentWidth: availableWidth - (moreThanShown ? ScrollBar.vertical.width + 4 : 0)

        ColumnLayout {
            id: column
            width: scroller.contentWidth
            spacing: 6

            Label {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: qsTr("Each command runs with /bin/sh every tick; exit code 0 is healthy. A command still running at its time-out is killed and counts as failed.")
            }

            Repeater {
                model: rows

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 4

                    TextField {
                        // Gives way first when the row is short of room.
                        Layout.fillWidth: true
                        Layout.preferredWidth: 96
                        Layout.maximumWidth: 96
                        Layout.minimumWidth: 56
                        text: model.name
                        placeholderText: qsTr("Name")
                        selectByMouse: true
                        onTextEdited: rows.setProperty(index, "name", text)
                        Accessible.name: qsTr("Name of check command %1").arg(index + 1)
                    }

                    TextField {
                        id: commandField
                        Layout.fillWidth: true
                        // Never narrower than its hint, in whatever language.
                        Layout.minimumWidth: Math.max(100, Math.ceil(hintMetrics.advanceWidth) + leftPadding + rightPadding + 2)
                        text: model.command
                        placeholderText: qsTr("Command line")
                        TextMetrics {
                            id: hintMetrics
                            font: commandField.font
                            text: commandField.placeholderText
                        }
                        selectByMouse: true
                        // A long line shows its start, where the program is named.
                        Component.onCompleted: cursorPosition = 0
                        onTextEdited: rows.setProperty(index, "command", text)
                        Accessible.name: qsTr("Command line of check command %1").arg(index + 1)
                    }

                    SpinBox {
                        from: bounds.commandTimeout ? bounds.commandTimeout.min : 0
                        to: bounds.commandTimeout ? bounds.commandTimeout.max : 99
                        value: model.timeout
                        editable: true
                        implicitWidth: 112
                        onValueModified: rows.setProperty(index, "timeout", value)
                        ToolTip.visible: hovered
                        ToolTip.delay: 500
                        ToolTip.text: qsTr("Time-out in seconds")
                        Accessible.name: qsTr("Time-out in seconds of check command %1").arg(index + 1)
                    }

                    Button {
                        objectName: "testButton" + index
                        text: qsTr("Test")
                        enabled: supervisor && !supervisor.testRunning
                        Accessible.name: qsTr("Test check command %1").arg(index + 1)
                        Accessible.description: qsTr("Runs the command once and shows its exit and output")
                        onClicked: {
                            testTitle = (model.name !== "" ? model.name : String(index + 1)) + ": " + qsTr("running…")
                            testOutput = ""
                            testOk = true
                            supervisor.testCommand(model.command, model.timeout)
                        }
                    }

                    ToolButton {
                        text: "✕"
                        ToolTip.visible: hovered
                        ToolTip.delay: 500
                        ToolTip.text: qsTr("Remove this command")
                        Accessible.name: qsTr("Remove check command %1").arg(index + 1)
                        onClicked: rows.remove(index)
                    }
                }
            }

            Button {
                id: addButton
                text: qsTr("Add a command")
                Accessible.name: text
                onClicked: rows.append({ name: "", command: "", timeout: 10 })
            }

            Label {
                objectName: "refusal"
                Layout.fillWidth: true
                visible: refusal !== ""
                text: refusal
                wrapMode: Text.Wrap
                color: "#b00020"
                Accessible.name: text
            }

            Label {
                Layout.fillWidth: true
                visible: testTitle !== ""
                text: testTitle
                wrapMode: Text.Wrap
                font.bold: true
                color: testOk ? Material.foreground : "#b00020"
                Accessible.name: text
            }

            TextArea {
                objectName: "testOutput"
                Layout.fillWidth: true
                visible: testOutput !== ""
                text: testOutput
                readOnly: true
                wrapMode: TextEdit.Wrap
                font.family: "monospace"
                selectByMouse: true
                Accessible.name: qsTr("Output of the tested command")
            }

            GridLayout {
                Layout.fillWidth: true
                columns: 2
                columnSpacing: 8

                Label {
                    id: windowLabel
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: qsTr("Failed ticks in a row before the keep-alive is withheld:")
                }

                SpinBox {
                    id: windowBox
                    from: bounds.failureWindow ? bounds.failureWindow.min : 0
                    to: bounds.failureWindow ? bounds.failureWindow.max : 99
                    editable: true
                    Accessible.name: qsTr("Failed ticks in a row before the keep-alive is withheld")
                }

                Label {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: qsTr("Grace period after start, in seconds (from the next start):")
                }

                SpinBox {
                    id: graceBox
                    from: bounds.graceSeconds ? bounds.graceSeconds.min : 0
                    to: bounds.graceSeconds ? bounds.graceSeconds.max : 99
                    stepSize: 10
                    editable: true
                    Accessible.name: qsTr("Grace period after start, in seconds")
                }
            }

            CheckBox {
                id: observeBox
                Layout.fillWidth: true
                text: qsTr("Observe only: every check runs and reports, but the keep-alive is never withheld")
                Accessible.name: text
                contentItem: Label {
                    leftPadding: observeBox.indicator.width + observeBox.spacing
                    text: observeBox.text
                    wrapMode: Text.Wrap
                    verticalAlignment: Text.AlignVCenter
                }
            }
        }
    }
}
