import QtQuick 2.10
import QtQuick.Controls 2.3
import QtQuick.Controls.Material 2.3
import QtQuick.Layouts 1.3
import halberk.systemprocess 1.0

ListView {
    id: root

    property alias sysProcModel: procModel
    property color itemBackground: Material.background
    property color tableBackground: "white"
    // Numbers are written the way the chosen interface language writes them
    // (the window's lang_current), whatever the system's own locale.
    property string language: typeof lang_current === "string" ? lang_current : ""
    readonly property var numberLocale: language !== "" ? Qt.locale(language) : Qt.locale()

    // A memory share in percent, with one decimal.
    function memoryText(share) {
        return Number(share).toLocaleString(numberLocale, "f", 1) + " %"
    }

    signal selectProcess(var name)

    spacing: 5
    focus: true
    // Rows are chosen with the arrow keys and Enter (or Space) as well.
    keyNavigationEnabled: true
    activeFocusOnTab: true
    Accessible.role: Accessible.List
    Accessible.name: qsTr("Running processes")
    Keys.onReturnPressed: chooseCurrent()
    Keys.onEnterPressed: chooseCurrent()
    Keys.onSpacePressed: chooseCurrent()

    function chooseCurrent() {
        if (currentItem)
            selectProcess(currentItem.processName)
    }
    ScrollBar.vertical: ScrollBar { id: vbar }

    model: SystemProcessModel { id: procModel }

    delegate: Item {
        id: rowItem
        objectName: "card_" + index
        width: root.width
        height: card.height

        readonly property string processName: pname
        readonly property bool current: ListView.isCurrentItem

        Accessible.role: Accessible.ListItem
        Accessible.name: pname
        Accessible.description: stateSquare.visible ? stateSquare.tip : ""
        Accessible.selected: current
        Accessible.onPressAction: root.selectProcess(pname)

        Rectangle {
            id: card
            width: root.width - vbar.width
            height: grid.height + 10
            // The row the arrow keys are on stands out while the list has the keyboard.
            border.width: rowItem.current && root.activeFocus ? 3 : 1
            border.color: rowItem.current && root.activeFocus ? "#1a237e" : root.Material.primary
            radius: 1
            color: root.itemBackground

            MouseArea {
                objectName: "cardArea"
                anchors.fill: parent
                onClicked: root.selectProcess(pname)
            }

            GridLayout {
                id: grid
                columns: 4
                rowSpacing: 2
                columnSpacing: 2
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.leftMargin: 5
                anchors.rightMargin: 2
                anchors.topMargin: 5
                anchors.bottomMargin: 2

                RowLayout {
                    Layout.columnSpan: 4
                    Layout.fillWidth: true
                    spacing: 0

                    Label {
                        objectName: "nameLabel"
                        text: "<b>%1</b>".arg(pname)
                        textFormat: Text.RichText
                        Layout.fillWidth: true
                        Layout.minimumHeight: 30
                        verticalAlignment: Text.AlignVCenter
                        background: Rectangle { color: root.tableBackground }
                    }
                    Rectangle {
                        Layout.preferredWidth: 30
                        Layout.minimumHeight: 30
                        Layout.fillHeight: true
                        color: root.tableBackground

                        Rectangle {
                            id: stateSquare
                            objectName: "stateSquare"
                            readonly property string tip: pstat === SystemProcessModel.NotResponding
                                                          ? qsTr("Stopped / Dead") : qsTr("Running")
                            width: 20
                            height: 20
                            anchors.centerIn: parent
                            border.width: 1
                            border.color: "black"
                            radius: 0
                            color: pstat === SystemProcessModel.NotResponding ? "red" : "green"
                            visible: pstat !== SystemProcessModel.Unknown

                            MouseArea {
                                id: squareHover
                                anchors.fill: parent
                                hoverEnabled: true
                                // Hover only: a click goes through to the card.
                                acceptedButtons: Qt.NoButton
                            }
                            ToolTip.visible: squareHover.containsMouse
                            ToolTip.delay: 500
                            ToolTip.text: tip
                        }
                    }
                }

                Label {
                    text: qsTr("Processes:")
                    Layout.fillWidth: true
                    Layout.minimumHeight: 30
                    wrapMode: Text.Wrap
                    background: Rectangle { color: root.tableBackground }
                }
                Label {
                    objectName: "countLabel"
                    text: pcount < 0 ? qsTr("inv") : "<b>%1</b>".arg(pcount)
                    Layout.minimumWidth: 100
                    Layout.minimumHeight: 30
                    horizontalAlignment: Text.AlignHCenter
                    background: Rectangle { color: root.tableBackground }
                }
                Label {
                    text: pmem < 0 ? "" : qsTr("Memory:")
                    Layout.fillWidth: true
                    Layout.minimumHeight: 30
                    wrapMode: Text.Wrap
                    background: Rectangle { color: root.tableBackground }
                }
                Label {
                    objectName: "memoryLabel"
                    text: pmem < 0 ? "" : "<b>%1</b>".arg(root.memoryText(pmem))
                    Layout.minimumWidth: 100
                    Layout.minimumHeight: 30
                    horizontalAlignment: Text.AlignHCenter
                    background: Rectangle { color: root.tableBackground }
                }

                Label {
                    objectName: "pathLabel"
                    text: ppath
                    Layout.columnSpan: 4
                    Layout.fillWidth: true
                    Layout.minimumHeight: 30
                    wrapMode: Text.WrapAnywhere
                    background: Rectangle { color: root.tableBackground }
                }
            }
        }
    }
}
