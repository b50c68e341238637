import QtQuick 2.10
import Qt.labs.platform 1.0

// Native context menu for a text field: Cut, Copy, Paste and Select all,
// each enabled only when it would do something.
Menu {
    id: menu

    // The field this menu edits.
    property Item textField: null

    readonly property bool hasSelection: textField !== null && textField.selectedText.length > 0

    MenuItem {
        id: cutItem
        text: qsTr("C&ut")
        shortcut: StandardKey.Cut
        enabled: menu.hasSelection
        onTriggered: menu.textField.cut()
    }

    MenuItem {
        id: copyItem
        text: qsTr("&Copy")
        shortcut: StandardKey.Copy
        enabled: menu.hasSelection
        onTriggered: menu.textField.copy()
    }

    MenuItem {
        id: pasteItem
        text: qsTr("&Paste")
        shortcut: StandardKey.Paste
        enabled: menu.textField !== null && menu.textField.canPaste
        onTriggered: menu.textField.paste()
    }

    MenuSeparator {
    }

    MenuItem {
        id: selectAllItem
        text: qsTr("Select &all")
        shortcut: StandardKey.SelectAll
        enabled: menu.textField !== null && menu.textField.text.length > 0
        onTriggered: menu.textField.selectAll()
    }
}
