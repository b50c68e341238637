import QtQuick 2.10
import QtQuick.Controls 2.3
import QtQuick.Layouts 1.3
import QtQuick.Controls.Material 2.3

Item {
    id: page
    width: 580
    height: 492

    property alias pane: pane
    property alias p1Box: p1Box
    property alias p2Box: p2Box
    property alias p3Box: p3Box
    property alias p4Box: p4Box
    property alias p5Box: p5Box
    property alias p6Box: p6Box
    property alias p7Box: p7Box
    property alias p8Box: p8Box
    property alias p9Box: p9Box
    property alias p10spinBox: p10spinBox
    property alias readbutton: readbutton
    property alias writebutton: writebutton
    property alias diagram: diagram

    Flickable {
        id: pane
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: content.implicitHeight + 12
        boundsBehavior: Flickable.StopAtBounds
        // In sight whenever there is more below.
        ScrollBar.vertical: ScrollBar {
            id: vbar
            policy: pane.contentHeight > pane.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
        }

        ColumnLayout {
            id: content
            x: 6
            y: 6
            // The bar's room is always kept: whether it shows depends on the
            // height, which depends on the width the groups are given.
            width: pane.width - 12 - vbar.width
            spacing: 6

            RowLayout {
                id: timerRow
                Layout.leftMargin: 5
                spacing: 5

                GridLayout {
                    id: timerGrid
                    columns: 2
                    rowSpacing: 0
                    columnSpacing: 8

                    Label {
                        id: t1Label
                        text: qsTr("T1,m")
                        ToolTip.visible: t1Mouse.containsMouse
                        ToolTip.delay: 500
                        ToolTip.text: qsTr("Time before reboot")
                        MouseArea {
                            id: t1Mouse
                            anchors.fill: parent
                            hoverEnabled: true
                        }
                    }
                    FittingComboBox {
                        id: p1Box
                        // Named by what the time is; the label gives the short name and unit.
                        Accessible.name: qsTr("%1 (%2)").arg(t1Label.ToolTip.text).arg(t1Label.text)
                        model: ["0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15"]
                    }

                    Label {
                        id: t2Label
                        text: qsTr("T2,ms")
                        ToolTip.visible: t2Mouse.containsMouse
                        ToolTip.delay: 500
                        ToolTip.text: qsTr("The duration of the 'Reset' signal pulse")
                        MouseArea {
                            id: t2Mouse
                            anchors.fill: parent
                            hoverEnabled: true
                        }
                    }
                    FittingComboBox {
                        id: p2Box
                        Accessible.name: qsTr("%1 (%2)").arg(t2Label.ToolTip.text).arg(t2Label.text)
                        model: ["0", "100", "200", "300", "400", "500", "600", "700", "800", "900", "1000", "1100", "1200", "1300", "1400", "1500"]
                    }

                    Label {
                        id: t3Label
                        text: qsTr("T3,s")
                        ToolTip.visible: t3Mouse.containsMouse
                        ToolTip.delay: 500
                        ToolTip.text: qsTr("The duration of the 'Power' signal pulse (Off)")
                        MouseArea {
                            id: t3Mouse
                            anchors.fill: parent
                            hoverEnabled: true
                        }
                    }
                    FittingComboBox {
                        id: p3Box
                        Accessible.name: qsTr("%1 (%2)").arg(t3Label.ToolTip.text).arg(t3Label.text)
                        model: ["0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"]
                    }

                    Label {
                        id: t4Label
                        text: qsTr("T4,s")
                        ToolTip.visible: t4Mouse.containsMouse
                        ToolTip.delay: 500
                        ToolTip.text: qsTr("Timeout between 'Power' pulses")
                        MouseArea {
                            id: t4Mouse
                            anchors.fill: parent
                            hoverEnabled: true
                        }
                    }
                    FittingComboBox {
                        id: p4Box
                        Accessible.name: qsTr("%1 (%2)").arg(t4Label.ToolTip.text).arg(t4Label.text)
                        model: ["0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15"]
                    }

                    Label {
                        id: t5Label
                        text: qsTr("T5,ms")
                        ToolTip.visible: t5Mouse.containsMouse
                        ToolTip.delay: 500
                        ToolTip.text: qsTr("The duration of the 'Power' signal pulse (On)")
                        MouseArea {
                            id: t5Mouse
                            anchors.fill: parent
                            hoverEnabled: true
                        }
                    }
                    FittingComboBox {
                        id: p5Box
                        Accessible.name: qsTr("%1 (%2)").arg(t5Label.ToolTip.text).arg(t5Label.text)
                        model: ["0", "100", "200", "300", "400", "500", "600", "700", "800", "900", "1000", "1100", "1200", "1300", "1400", "1500"]
                    }
                }

                Image {
                    id: diagram
                    // Decoded once, at the height shown, not at the file's full size.
                    // The picture holds words, so each language has its own:
                    // the translation names the file.
                    source: timerGrid.height > 0 ? qsTr("pro_eng_diag.png") : ""
                    Layout.preferredHeight: timerGrid.height
                    Layout.preferredWidth: timerGrid.height * 1.32
                    Layout.maximumWidth: content.width - timerGrid.width - 10
                    fillMode: Image.PreserveAspectFit
                    sourceSize.height: timerGrid.height
                    smooth: true
                    mipmap: true
                }
            }

            // The two groups side by side where both fit at the least width
            // their labels and entries need, else one under the other: a
            // longer translation must never push the second group past the
            // page's edge.
            GridLayout {
                id: groupsRow
                Layout.fillWidth: true
                columnSpacing: 6
                rowSpacing: 6
                readonly property real advancedNeeds: advancedGroup.leftPadding + advancedGroup.rightPadding
                    + Math.max(p6Label.implicitWidth, p7Label.implicitWidth) + 8
                    + Math.max(p6Box.Layout.minimumWidth, p7Box.Layout.minimumWidth)
                readonly property real extendedNeeds: extendedGroup.leftPadding + extendedGroup.rightPadding
                    + Math.max(p8Label.implicitWidth, p9Label.implicitWidth, p10Label.implicitWidth) + 8
                    + Math.max(p8Box.Layout.minimumWidth, p9Box.Layout.minimumWidth)
                columns: Math.max(leftColumn.Layout.minimumWidth, advancedNeeds) + columnSpacing
                         + extendedNeeds <= content.width ? 2 : 1

                ColumnLayout {
                    id: leftColumn
                    Layout.fillWidth: true
                    Layout.minimumWidth: 270
                    Layout.alignment: Qt.AlignTop
                    spacing: 4

                    GroupBox {
                        id: advancedGroup
                        title: qsTr("Advanced")
                        Layout.fillWidth: true

                        GridLayout {
                            anchors.fill: parent
                            columns: 2
                            rowSpacing: 0
                            columnSpacing: 8

                            Label {
                                id: p6Label
                                text: qsTr("CH1")
                            }
                            FittingComboBox {
                                id: p6Box
                                Accessible.name: p6Label.text
                                Layout.fillWidth: true
                                model: [qsTr("OFF"), qsTr("RESET"), qsTr("POWER"), qsTr("OUT OPENED"), qsTr("OUT CLOSED")]
                            }

                            Label {
                                id: p7Label
                                text: qsTr("CH2")
                            }
                            FittingComboBox {
                                id: p7Box
                                Accessible.name: p7Label.text
                                Layout.fillWidth: true
                                model: [qsTr("OFF"), qsTr("RESET"), qsTr("POWER"), qsTr("OUT OPENED"), qsTr("OUT CLOSED")]
                            }
                        }
                    }

                    RowLayout {
                        id: buttonRow
                        Layout.fillWidth: true
                        spacing: 4

                        Button {
                            id: readbutton
                            text: qsTr("Read")
                            // Equal halves of the row, less half the spacing each.
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                        }

                        Button {
                            id: writebutton
                            text: qsTr("Write")
                            // The outcome is shown in colour markup; it is read as words.
                            Accessible.name: text.replace(/<[^>]*>/g, "")
                            // Equal halves of the row, less half the spacing each.
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                        }
                    }
                }

                GroupBox {
                    id: extendedGroup
                    title: qsTr("Extended")
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignTop

                    GridLayout {
                        anchors.fill: parent
                        columns: 2
                        rowSpacing: 0
                        columnSpacing: 8

                        Label {
                            id: p8Label
                            text: qsTr("Reset Limit")
                        }
                        FittingComboBox {
                            id: p8Box
                            Accessible.name: p8Label.text
                            Layout.fillWidth: true
                            model: ["0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15"]
                        }

                        Label {
                            id: p9Label
                            text: qsTr("IN Channel")
                        }
                        FittingComboBox {
                            id: p9Box
                            Accessible.name: p9Label.text
                            Layout.fillWidth: true
                            model: [qsTr("OFF"), qsTr("INPUT"), qsTr("OUTPUT"), qsTr("TEMP")]
                        }

                        Label {
                            id: p10Label
                            text: qsTr("Temperature") + "\n" + qsTr("Threshold")
                        }
                        SpinBox {
                            id: p10spinBox
                            Layout.fillWidth: true
                            from: 0
                            to: 125
                            stepSize: 1
                            value: 0
                            editable: true
                            Accessible.name: p10Label.text.replace(/\s+/g, " ")
                            // The names assistive technology reads the range by.
                            readonly property int minimumValue: from
                            readonly property int maximumValue: to
                            validator: IntValidator {
                                bottom: 0
                                top: 125
                            }
                        }
                    }
                }
            }
        }
    }
}
