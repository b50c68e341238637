import QtQuick 2.10
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.3

// A drop-down list as wide as its widest entry, not only its current one, and
// never squeezed below that by a layout: a translated entry is never cut.
ComboBox {
    id: control

    readonly property real widestEntry: {
        var widest = 0
        var entries = model // re-measured when the entries change
        for (var i = 0; i < count; ++i)
            widest = Math.max(widest, entryMetrics.advanceWidth(textAt(i)))
        return Math.ceil(widest) + 1
    }

    readonly property real entriesWidth: widestEntry + contentItem.leftPadding + contentItem.rightPadding
                                         + leftPadding + rightPadding
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset, entriesWidth)
    Layout.minimumWidth: entriesWidth

    FontMetrics {
        id: entryMetrics
        font: control.font
    }
}
