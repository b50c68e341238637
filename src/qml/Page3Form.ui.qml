import QtQuick 2.10
import QtQuick.Controls 2.3
import QtQuick.Layouts 1.3
import "plaintext.js" as PlainText

Item {
    id: page
    width: 580
    height: 492

    property alias hideSwitch: hideSwitch
    property alias autostartSwitch: autostartSwitch
    property alias softwareSwitch: softwareSwitch
    property alias text1: text1
    property alias updateText: updateText
    property alias legacySwitch: legacySwitch
    property alias logSwitch: logSwitch
    property alias logSetupText: logSetupText
    property alias logViewText: logViewText
    property alias langCombo: langCombo
    property alias langWarn: langWarn
    property alias pane: pane

    // Scrolls, with its bar in sight, when the window is too short for it.
    Flickable {
        id: pane
        objectName: "page3Pane"
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: column.height + 6
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {
            id: vbar
            policy: pane.contentHeight > pane.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
        }

    // As tall as the view, or as the content needs where that is more: a
    // layout never gives the column less than its minimum. A binding on the
    // column's own implicitHeight re-entered itself instead, whenever a resize
    // came before the column had laid out again (its about text rewrapped).
    ColumnLayout {
        id: room
        x: 10
        width: pane.width - 20 - (vbar.policy === ScrollBar.AlwaysOn ? vbar.width : 0)
        height: pane.height - 6

    ColumnLayout {
        id: column
        Layout.fillWidth: true
        Layout.fillHeight: true
        // Tighter than the about text alone would want: the update notice
        // needs the room at the default window size.
        spacing: 6

        Label {
            id: text1
            Layout.fillWidth: true
            textFormat: Text.RichText
            Accessible.name: PlainText.plain(text)
            wrapMode: Text.WordWrap
            font.pixelSize: 15
            horizontalAlignment: Text.AlignHCenter
        }

        GridLayout {
            id: switchGrid
            Layout.alignment: Qt.AlignHCenter
            columns: 4
            rowSpacing: 0
            columnSpacing: 10
            // Slightly below the touch-target height: the update area below
            // needs the room more than the switches do.
            readonly property int rowHeight: 38

            Switch {
                id: autostartSwitch
                Layout.preferredHeight: switchGrid.rowHeight
                text: qsTr("Autostart")
                Layout.columnSpan: 2
                ToolTip.visible: hovered
                ToolTip.delay: 500
                ToolTip.text: qsTr("Checked: start the application automatically on boot")
                Accessible.description: ToolTip.text
            }

            Switch {
                id: hideSwitch
                Layout.preferredHeight: switchGrid.rowHeight
                text: qsTr("Hide on Startup")
                Layout.columnSpan: 2
                ToolTip.visible: hovered
                ToolTip.delay: 500
                ToolTip.text: qsTr("Checked: start the application minimized to system tray")
                Accessible.description: ToolTip.text
            }

            Switch {
                id: softwareSwitch
                Layout.preferredHeight: switchGrid.rowHeight
                text: qsTr("Software Rendering")
                Layout.columnSpan: 2
                ToolTip.visible: hovered
                ToolTip.delay: 500
                ToolTip.text: qsTr("Checked: use software rendering (less resource-demanding, ugly interface)")
                              + "\n" + qsTr("Unchecked: use OpenGL based rendering (resource-demanding)")
                Accessible.description: ToolTip.text
            }

            Switch {
                id: legacySwitch
                Layout.preferredHeight: switchGrid.rowHeight
                text: qsTr("Compability Mode")
                Layout.columnSpan: 2
                ToolTip.visible: hovered
                ToolTip.delay: 500
                ToolTip.text: qsTr("Enable in order to communicate with older Watchdog Fell (v2.2 and earlier)")
                              + "\n" + qsTr("Disable for all newer devices")
                Accessible.description: ToolTip.text
            }

            Switch {
                id: logSwitch
                Layout.preferredHeight: switchGrid.rowHeight
                text: qsTr("Logging")
                ToolTip.visible: hovered
                ToolTip.delay: 500
                ToolTip.text: qsTr("Enable/Disable logging")
                Accessible.description: ToolTip.text
            }

            Label {
                id: logSetupText
                visible: logSwitch.checked
                textFormat: Text.RichText
                // Read out through its link alone.
                Accessible.ignored: true

                KeyboardLink {
                    id: logSetupLink
                    objectName: "logSetupLink"
                }

                MouseArea {
                    anchors.fill: parent
                    acceptedButtons: Qt.NoButton
                    cursorShape: parent.hoveredLink ? Qt.PointingHandCursor : Qt.ArrowCursor
                }
            }

            Label {
                id: logViewText
                visible: logSwitch.checked
                textFormat: Text.RichText
                // Read out through its link alone.
                Accessible.ignored: true

                KeyboardLink {
                    id: logViewLink
                    objectName: "logViewLink"
                }

                MouseArea {
                    anchors.fill: parent
                    acceptedButtons: Qt.NoButton
                    cursorShape: parent.hoveredLink ? Qt.PointingHandCursor : Qt.ArrowCursor
                }
            }
        }

        Flickable {
            id: updateView
            objectName: "updateView"
            Layout.fillWidth: true
            Layout.fillHeight: true
            // Room for the notice's heading, its download link and the first
            // lines of the change log.
            Layout.minimumHeight: 128
            clip: true
            // Long change-log lines wrap, so only the height can overflow.
            contentWidth: width
            contentHeight: updateText.height + 2 * updateText.y
            boundsBehavior: Flickable.StopAtBounds

            ScrollBar.vertical: ScrollBar {
                id: updateBar
                policy: updateView.contentHeight > updateView.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            }

            Label {
                id: updateText
                x: 6
                y: 6
                width: updateView.width - 12 - (updateBar.policy === ScrollBar.AlwaysOn ? updateBar.width : 0)
                textFormat: Text.RichText
                wrapMode: Text.Wrap
                Accessible.name: PlainText.plain(text)

                KeyboardLink {
                    id: updateLink
                    objectName: "updateLink"
                }

                MouseArea {
                    anchors.fill: parent
                    acceptedButtons: Qt.NoButton
                    cursorShape: parent.hoveredLink ? Qt.PointingHandCursor : Qt.ArrowCursor
                }
            }
        }

        RowLayout {
            id: langRow
            Layout.fillWidth: true
            spacing: 10

            Label {
                id: langWarn
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                color: "transparent"
                text: ""
            }

            Label {
                id: langLabel
                text: qsTr("Language")
            }

            FittingComboBox {
                id: langCombo
                Accessible.name: langLabel.text
                // A plain qsTr binding is translated in this document's own
                // context; a qsTr call inside a list expression is not.
                property string englishText: qsTr("English")
                property string russianText: qsTr("Russian")
                model: [englishText, russianText]
            }
        }
    }
    }
    }
}
