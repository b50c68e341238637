import QtQuick 2.10
import "plaintext.js" as PlainText

// The keyboard's and the screen reader's way into the link of the rich text
// it is placed in (it fills its parent): it takes the focus with Tab, is
// announced as a link by the link's words, and opens the text's first link
// with Enter, Space or the press action. A text item itself can only ever be
// announced as static text, hence this separate item.
Item {
    id: link

    // The text whose link this is; by default the item this one is placed in.
    property Item text: parent
    readonly property var links: PlainText.links(text ? text.text : "")

    anchors.fill: parent
    enabled: links.length > 0
    activeFocusOnTab: true

    Accessible.role: Accessible.Link
    Accessible.name: enabled ? links[0].text : ""
    Accessible.focusable: true
    Accessible.onPressAction: open()

    Keys.onReturnPressed: open()
    Keys.onEnterPressed: open()
    Keys.onSpacePressed: open()

    function open() {
        if (links.length > 0)
            text.linkActivated(links[0].href)
    }
}
