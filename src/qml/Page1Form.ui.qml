import QtQuick 2.10
import QtQuick.Controls 2.3
import QtQuick.Layouts 1.3
import QtQuick.Controls.Material 2.3
import halberk.statuslamp 1.0

Item {
    id: page
    width: 580
    height: 492

    property color ctrl_background: "#f4f4f4"
    property string wdg_type: ""
    property string wdg_version: qsTr("n/a")
    property string wdg_channel: qsTr("n/a")
    // The last exchange with the device: "none" (no port or no device),
    // "sent" (a keep-alive went out) or "answered".
    property string deviceState: "none"
    // The lamp's state in words, for those who cannot see its colour.
    property string deviceStatusText: ""
    // The core's bounds of the values set here (name -> {min, max}).
    property var bounds: ({})

    property alias pane: pane
    property alias portsCombo: portsCombo
    property alias scanbtn: scanbtn
    property alias statusIndicator: statusIndicator
    property alias urlCheckBox: urlCheckBox
    property alias urlField: urlField
    property alias urlFieldMouse: urlFieldMouse
    property alias requireBox: requireBox
    property alias monitorCheckBox: monitorCheckBox
    property alias monitorField: monitorField
    property alias monFieldMouse: monFieldMouse
    property alias processListTool: processListTool
    property alias groupContolBox: groupContolBox
    property alias controlGrid: controlGrid
    property alias label_info: label_info
    property alias checkBox_p: checkBox_p
    property alias checkBox_l: checkBox_l
    property alias remote_btn_m1: remote_btn_m1
    property alias remote_btn_m2: remote_btn_m2
    property alias ch1Switch: ch1Switch
    property alias ch2Switch: ch2Switch
    property alias get_in_label: get_in_label
    property alias pingTimeoutLabel: pingTimeoutLabel
    property alias pingTimeoutSlider: pingTimeoutSlider
    property alias pingTimeoutText: pingTimeoutText
    property alias portProblemLabel: portProblemLabel
    property alias modeLabel: modeLabel
    property alias resetNoticeLabel: resetNoticeLabel
    // The buttons of the two seldom-shown rows are made only while shown.
    property bool normalButtonShown: false
    signal dismissResetClicked()
    signal normalClicked()
    property alias commandsLabel: commandsLabel
    property alias stateLabel: stateLabel
    property alias checksLabel: checksLabel
    property alias checksButton: checksButton

    Flickable {
        id: pane
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: content.height
        boundsBehavior: Flickable.StopAtBounds
        // In sight whenever there is more below.
        ScrollBar.vertical: ScrollBar {
            id: vbar
            policy: pane.contentHeight > pane.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
        }

        ColumnLayout {
            id: content
            x: 6
            width: pane.width - 12 - (vbar.policy === ScrollBar.AlwaysOn ? vbar.width : 0)
            height: Math.max(pane.height, implicitHeight)
            spacing: 4

            // How the feeding stands, always, in words: fed, withheld and why
            // (with the time left before the reset), no watchdog and what to do.
            Label {
                id: stateLabel
                objectName: "stateLabel"
                Layout.fillWidth: true
                Layout.leftMargin: 4
                Layout.rightMargin: 4
                Layout.topMargin: 4
                text: ""
                wrapMode: Text.Wrap
                font.bold: true
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            // Each check where it is set, passing or failing.
            Label {
                id: checksLabel
                objectName: "checksLabel"
                Layout.fillWidth: true
                Layout.leftMargin: 4
                Layout.rightMargin: 4
                visible: text !== ""
                text: ""
                textFormat: Text.StyledText
                wrapMode: Text.Wrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text.replace(/<br>/g, ", ").replace(/<[^>]*>/g, "").replace(/&lt;/g, "<").replace(/&gt;/g, ">").replace(/&amp;/g, "&")
            }

            GroupBox {
                id: portGroup
                Layout.fillWidth: true
                Layout.topMargin: 4
                topPadding: 4
                bottomPadding: 4

                RowLayout {
                    anchors.fill: parent
                    spacing: 8

                    ComboBox {
                        id: portsCombo
                        Layout.fillWidth: true
                        Accessible.name: qsTr("Watchdog port")
                    }

                    Button {
                        id: scanbtn
                        text: qsTr("Scan")
                        checkable: false
                    }

                    StatusLamp {
                        id: statusIndicator
                        color: "#2aff00"
                        active: false
                        Layout.rightMargin: 6
                        Accessible.role: Accessible.Graphic
                        Accessible.name: qsTr("Device status: %1").arg(stateLabel.text)
                        Accessible.description: deviceStatusText
                        ToolTip.visible: lampHover.containsMouse
                        ToolTip.text: stateLabel.text
                        ToolTip.delay: 500
                        MouseArea {
                            id: lampHover
                            anchors.fill: parent
                            hoverEnabled: true
                            acceptedButtons: Qt.NoButton
                        }
                    }
                }
            }

            // The last start found that the machine was restarted after the
            // keep-alive had been withheld; shown until dismissed.
            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 4
                Layout.rightMargin: 4
                visible: resetNoticeLabel.text !== ""
                spacing: 6

                Label {
                    id: resetNoticeLabel
                    Layout.fillWidth: true
                    text: ""
                    wrapMode: Text.Wrap
                    font.bold: true
                    color: "#b00020"
                    Accessible.name: text
                }

                Loader {
                    active: resetNoticeLabel.text !== ""
                    sourceComponent: Button {
                        objectName: "dismissResetButton"
                        text: qsTr("Dismiss")
                        Accessible.name: qsTr("Dismiss the notice of the restart")
                        onClicked: page.dismissResetClicked()
                    }
                }
            }

            // Observe-only or the grace period after start: the keep-alive is
            // sent whatever the checks say. Shown only then, and plainly.
            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 4
                Layout.rightMargin: 4
                visible: modeLabel.text !== ""
                spacing: 6

                Label {
                    id: modeLabel
                    Layout.fillWidth: true
                    text: ""
                    wrapMode: Text.Wrap
                    font.bold: true
                    color: "#8a4b00"
                    Accessible.name: text
                }

                Loader {
                    active: normalButtonShown
                    visible: active
                    sourceComponent: Button {
                        objectName: "normalButton"
                        text: qsTr("Back to normal")
                        Accessible.name: qsTr("Leave observe-only mode")
                        Accessible.description: qsTr("Failing checks withhold the keep-alive again")
                        onClicked: page.normalClicked()
                    }
                }
            }

            // Why the chosen port cannot be used; shown only then.
            Label {
                id: portProblemLabel
                Layout.fillWidth: true
                Layout.leftMargin: 4
                Layout.rightMargin: 4
                visible: text !== ""
                text: ""
                wrapMode: Text.Wrap
                color: "#b00020"
            }

            GroupBox {
                id: monitorGroup
                Layout.fillWidth: true
                topPadding: 4
                bottomPadding: 4

                RowLayout {
                    anchors.fill: parent
                    spacing: 6

                    GroupBox {
                        id: urlGroup
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        Layout.preferredHeight: procGroup.implicitHeight
                        padding: 2
                        spacing: 2
                        label: CheckBox {
                            id: urlCheckBox
                            x: urlGroup.leftPadding
                            checked: false
                            text: qsTr("Network Monitoring")
                        }

                        RowLayout {
                        anchors.left: parent.left
                        anchors.right: parent.right
                        // Level with the process field beside it.
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 2

                        TextField {
                            id: urlField
                            Layout.fillWidth: true
                            Layout.minimumWidth: 60
                            text: qsTr("disabled")
                            leftPadding: 8
                            bottomPadding: 2
                            selectByMouse: true
                            enabled: urlCheckBox.checked
                            Accessible.name: qsTr("Address to ping")
                            // Focused, the border grows instead of going away.
                            background: Rectangle {
                                implicitWidth: 227
                                implicitHeight: 40
                                color: "white"
                                border.width: urlField.activeFocus ? 2 : 1
                                border.color: urlField.Material.accent
                            }

                            MouseArea {
                                id: urlFieldMouse
                                anchors.fill: parent
                                acceptedButtons: Qt.RightButton
                            }
                        }

                        // Of several addresses, one answer is enough or all must answer.
                        FittingComboBox {
                            id: requireBox
                            // No wider than its words: the addresses need the room.
                            implicitWidth: entriesWidth
                            enabled: urlCheckBox.checked
                            model: [qsTr("any"), qsTr("all")]
                            ToolTip.visible: hovered
                            ToolTip.delay: 500
                            ToolTip.text: qsTr("Of several addresses: any one answering is enough, or all must answer")
                            Accessible.name: qsTr("Addresses that must answer")
                            Accessible.description: ToolTip.text
                        }
                        }
                    }

                    GroupBox {
                        id: procGroup
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        padding: 2
                        spacing: 2
                        label: CheckBox {
                            id: monitorCheckBox
                            x: procGroup.leftPadding
                            checked: false
                            text: qsTr("Process Monitoring")
                        }

                        RowLayout {
                            anchors.fill: parent
                            spacing: 2

                            TextField {
                                id: monitorField
                                Layout.fillWidth: true
                                Layout.minimumWidth: 60
                                text: ""
                                leftPadding: 8
                                bottomPadding: 2
                                selectByMouse: true
                                enabled: monitorCheckBox.checked
                                Accessible.name: qsTr("Name of the process to watch")
                                background: Rectangle {
                                    implicitWidth: 227
                                    implicitHeight: 40
                                    color: "white"
                                    border.width: monitorField.activeFocus ? 2 : 1
                                    border.color: monitorField.Material.accent
                                }

                                MouseArea {
                                    id: monFieldMouse
                                    anchors.fill: parent
                                    acceptedButtons: Qt.RightButton
                                }
                            }

                            ToolButton {
                                id: processListTool
                                enabled: monitorCheckBox.checked
                                icon.source: "ic_view_list_black.png"
                                icon.color: "transparent"
                                ToolTip.visible: hovered
                                ToolTip.delay: 500
                                ToolTip.text: qsTr("Select from the list of currently running processes")
                                Accessible.name: qsTr("Running processes")
                                Accessible.description: ToolTip.text
                            }
                        }
                    }
                }
            }

            // The user's own check commands and how failures are judged.
            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 4
                Layout.rightMargin: 4
                spacing: 6

                Label {
                    id: commandsLabel
                    Layout.fillWidth: true
                    text: ""
                    wrapMode: Text.Wrap
                    Accessible.name: text
                }

                Button {
                    id: checksButton
                    text: qsTr("More checks…")
                    ToolTip.visible: hovered
                    ToolTip.delay: 500
                    ToolTip.text: qsTr("Your own check commands, the failure window, the grace period and observe-only")
                    Accessible.name: qsTr("More checks")
                    Accessible.description: ToolTip.text
                }
            }

            GroupBox {
                id: controlGroup
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.bottomMargin: 4
                padding: 2
                spacing: 2
                // The panel holds its check box too, which heads it.
                background: Rectangle {
                    width: parent.width
                    height: parent.height
                    radius: 2
                    color: ctrl_background
                    border.color: "#d0d0d0"
                }
                label: CheckBox {
                    id: groupContolBox
                    x: controlGroup.leftPadding
                    checked: false
                    text: qsTr("Manual Control")
                }

                GridLayout {
                    id: controlGrid
                    // Fills the panel: a taller window gives the rows more
                    // room instead of leaving an empty band below them.
                    anchors.fill: parent
                    // Equal columns: each cell asks for the same width and fills.
                    columns: 3
                    rowSpacing: 2
                    columnSpacing: 2
                    enabled: groupContolBox.checked

                    Rectangle {
                        color: "white"
                        Layout.columnSpan: 2
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        Layout.preferredWidth: 100
                        implicitHeight: Math.max(label_info.implicitHeight, 40)
                        Label {
                            id: label_info
                            anchors.fill: parent
                            anchors.margins: 4
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                            wrapMode: Text.Wrap
                        }
                    }

                    Rectangle {
                        color: "white"
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        Layout.preferredWidth: 100
                        implicitHeight: checkBox_p.implicitHeight
                        Switch {
                            id: checkBox_p
                            anchors.verticalCenter: parent.verticalCenter
                            text: qsTr("Suspend")
                            ToolTip.visible: hovered
                            ToolTip.delay: 500
                            ToolTip.text: qsTr("Checked: Timer suspended, device is inactive") + "\n"
                                          + qsTr("Unchecked: Timer is running, device is active (the default)")
                            Accessible.description: ToolTip.text
                        }
                    }

                    Rectangle {
                        color: "white"
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        Layout.preferredWidth: 100
                        implicitHeight: remote_btn_m1.implicitHeight
                        Button {
                            id: remote_btn_m1
                            anchors.centerIn: parent
                            width: Math.min(implicitWidth, parent.width - 8)
                            text: qsTr("Remote Reset")
                        }
                    }

                    Rectangle {
                        color: "white"
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        Layout.preferredWidth: 100
                        implicitHeight: remote_btn_m2.implicitHeight
                        Button {
                            id: remote_btn_m2
                            anchors.centerIn: parent
                            width: Math.min(implicitWidth, parent.width - 8)
                            text: qsTr("Remote Power")
                        }
                    }

                    Rectangle {
                        color: "white"
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        Layout.preferredWidth: 100
                        implicitHeight: checkBox_l.implicitHeight
                        Switch {
                            id: checkBox_l
                            anchors.verticalCenter: parent.verticalCenter
                            text: qsTr("Green LED")
                            ToolTip.visible: hovered
                            ToolTip.delay: 500
                            ToolTip.text: qsTr("Checked: Green led on the device is enabled") + "\n"
                                          + qsTr("Unchecked: green led is disabled")
                            Accessible.description: ToolTip.text
                        }
                    }

                    Rectangle {
                        color: "white"
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        Layout.preferredWidth: 100
                        implicitHeight: ch1Switch.implicitHeight
                        Switch {
                            id: ch1Switch
                            anchors.verticalCenter: parent.verticalCenter
                            checked: false
                            text: qsTr("CH1 Open")
                        }
                    }

                    Rectangle {
                        color: "white"
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        Layout.preferredWidth: 100
                        implicitHeight: ch2Switch.implicitHeight
                        Switch {
                            id: ch2Switch
                            anchors.verticalCenter: parent.verticalCenter
                            checked: false
                            text: qsTr("CH2 Open")
                        }
                    }

                    Rectangle {
                        color: "white"
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        Layout.preferredWidth: 100
                        implicitHeight: get_in_label.implicitHeight
                        Label {
                            id: get_in_label
                            anchors.fill: parent
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                            text: qsTr("n/a")
                        }
                    }

                    Rectangle {
                        color: "white"
                        Layout.columnSpan: 3
                        Layout.fillWidth: true
                        implicitHeight: timeoutRow.implicitHeight
                        implicitWidth: timeoutRow.implicitWidth + 12

                        RowLayout {
                            id: timeoutRow
                            anchors.fill: parent
                            anchors.leftMargin: 6
                            anchors.rightMargin: 6
                            spacing: 6

                            Label {
                                id: pingTimeoutLabel
                                text: qsTr("Ping Timeout:")
                                color: urlCheckBox.checked ? "black" : ctrl_background
                            }

                            Slider {
                                id: pingTimeoutSlider
                                Layout.fillWidth: true
                                from: bounds.pingTimeout ? bounds.pingTimeout.min : 0
                                to: bounds.pingTimeout ? bounds.pingTimeout.max : 1
                                stepSize: 10
                                snapMode: Slider.SnapAlways
                                value: 1000
                                Accessible.name: pingTimeoutLabel.text.replace(/[:\s]+$/, "")
                                Accessible.description: pingTimeoutText.text
                                // The names assistive technology reads the range by.
                                readonly property real minimumValue: from
                                readonly property real maximumValue: to

                                background: Rectangle {
                                    x: pingTimeoutSlider.leftPadding
                                    y: pingTimeoutSlider.topPadding + pingTimeoutSlider.availableHeight / 2 - height / 2
                                    implicitWidth: 200
                                    implicitHeight: 4
                                    width: pingTimeoutSlider.availableWidth
                                    height: implicitHeight
                                    radius: 2
                                    color: urlCheckBox.checked ? "grey" : ctrl_background

                                    Rectangle {
                                        width: pingTimeoutSlider.visualPosition * parent.width
                                        height: parent.height
                                        radius: 2
                                        color: urlCheckBox.checked ? pingTimeoutSlider.Material.accent : ctrl_background
                                    }
                                }

                                handle: Rectangle {
                                    x: pingTimeoutSlider.leftPadding + pingTimeoutSlider.visualPosition
                                       * (pingTimeoutSlider.availableWidth - width)
                                    y: pingTimeoutSlider.topPadding + pingTimeoutSlider.availableHeight / 2 - height / 2
                                    implicitWidth: 20
                                    implicitHeight: 20
                                    radius: 12
                                    color: urlCheckBox.checked ? pingTimeoutSlider.Material.accent : ctrl_background
                                    border.color: urlCheckBox.checked ? "grey" : ctrl_background
                                }
                            }

                            Label {
                                id: pingTimeoutText
                                Layout.minimumWidth: pingTimeoutMetrics.width
                                horizontalAlignment: Text.AlignRight
                                color: urlCheckBox.checked ? "black" : ctrl_background
                                text: pingTimeoutSlider.value.toFixed(0) + " " + qsTr("ms")

                                TextMetrics {
                                    id: pingTimeoutMetrics
                                    font: pingTimeoutText.font
                                    text: "2500 " + qsTr("ms")
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
