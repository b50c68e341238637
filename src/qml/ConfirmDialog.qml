import QtQuick 2.10
import QtQuick.Controls 2.3
import QtQuick.Layouts 1.3

// Asks before an action that resets or power-cycles a machine, naming what
// follows, and says so when no watchdog is there to do it. Made on first use
// by the page that asks; what it runs on acceptance is given with the question.
Dialog {
    id: dialog
    objectName: "confirmDialog"
    modal: true
    focus: true
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? Math.round((parent.height - height) / 3) : 0
    width: parent ? Math.min(parent.width - 40, 460) : 460

    property string question: ""
    property string acceptText: ""
    // Without a watchdog there is nothing to confirm: only the words stay.
    property bool canAccept: true
    property var action: null

    contentItem: Label {
        objectName: "confirmText"
        text: dialog.question
        wrapMode: Text.WordWrap
        Accessible.name: text
    }

    footer: DialogButtonBox {
        Button {
            objectName: "confirmButton"
            text: dialog.acceptText
            visible: dialog.canAccept
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            Accessible.name: text
        }
        Button {
            objectName: "cancelButton"
            text: dialog.canAccept ? qsTranslate("main", "Cancel") : qsTranslate("main", "Close")
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            Accessible.name: text
        }
    }

    onAccepted: {
        var run = action
        action = null
        if (canAccept && run)
            run()
    }
    onRejected: action = null

    function ask(titleText, text, okText, run, possible) {
        title = titleText
        question = text
        acceptText = okText
        canAccept = possible
        action = possible ? run : null
        open()
    }
}
