import QtQuick 2.12

// Stands in for the style's elevation shadow when the scene graph renders in
// software. Shadows need shaders, so the software renderer draws nothing for
// them, yet each one costs an off-screen layer reaching 100 px past the control
// on every side, drawn again with every frame. This one draws the same
// nothing and costs nothing; it keeps the properties the style binds.
Item {
    property var source
    property int elevation: 0
    property bool fullWidth: false
    property bool fullHeight: false
    readonly property Item sourceItem: source ? source.sourceItem : null
}
