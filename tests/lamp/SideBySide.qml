import QtQuick 2.10
import QtQuick.Extras 1.4
import halberk.statuslamp 1.0

// The classic indicator and the lamp in the same state, each alone in a cell
// wide enough for the glow, on the page's background.
Rectangle {
    id: root
    property bool active: false
    property color lampColor: "#2aff00"
    // Negative: the implicit size.
    property real boxWidth: -1
    property real boxHeight: -1
    property alias original: original
    property alias lamp: lamp
    readonly property int cell: Math.max(original.width, original.height) + 40

    width: 2 * cell
    height: cell
    color: "#f4f4f4"

    Item {
        width: root.cell
        height: root.cell
        StatusIndicator {
            id: original
            x: 20
            y: 20
            active: root.active
            color: root.lampColor
            width: root.boxWidth < 0 ? implicitWidth : root.boxWidth
            height: root.boxHeight < 0 ? implicitHeight : root.boxHeight
        }
    }
    Item {
        x: root.cell
        width: root.cell
        height: root.cell
        StatusLamp {
            id: lamp
            x: 20
            y: 20
            active: root.active
            color: root.lampColor
            width: root.boxWidth < 0 ? implicitWidth : root.boxWidth
            height: root.boxHeight < 0 ? implicitHeight : root.boxHeight
        }
    }
}
