import QtQuick 2.10
import QtTest 1.2

Item {
    id: top
    width: 500
    height: 800

    Loader {
        id: loader
        anchors.fill: parent
        source: "qrc:/SystemProcessList.qml"
    }

    SignalSpy {
        id: reloadedSpy
        target: loader.item ? loader.item.sysProcModel : null
        signalName: "reloaded"
    }

    SignalSpy {
        id: selectSpy
        target: loader.item
        signalName: "selectProcess"
    }

    TestCase {
        name: "SystemProcessList"
        when: windowShown

        property var list: loader.item

        function initTestCase() {
            verify(list !== null, "the list document loads")
            compare(list.count, 0)
            list.sysProcModel.reload()
            reloadedSpy.wait(15000)
            compare(list.count, 3)
            // The count comes with the model; the cards with the next layout.
            for (var row = 0; row < 3; ++row)
                tryVerify(function() { return list.itemAtIndex(row) !== null }, 5000, "card " + row)
        }

        function test_card_data() {
            return [
                // Shares summed and written as the chosen language (Russian) writes them.
                { tag: "no status bits", row: 0, name: "qmlalpha", count: 2, memory: "0,3 %",
                  square: false },
                { tag: "stopped", row: 1, name: "qmlbeta", count: 1, memory: "0,2 %",
                  square: true, colour: "red", tip: "Stopped / Dead" },
                { tag: "running", row: 2, name: "tst_systemprocesslist", count: 1, memory: "1,5 %",
                  square: true, colour: "green", tip: "Running" },
            ]
        }

        function test_card(data) {
            var card = list.itemAtIndex(data.row)
            verify(card !== null)
            compare(findChild(card, "nameLabel").text, "<b>" + data.name + "</b>")
            compare(findChild(card, "countLabel").text, "<b>" + data.count + "</b>")
            compare(findChild(card, "memoryLabel").text, "<b>" + data.memory + "</b>")
            var path = findChild(card, "pathLabel").text
            verify(path.endsWith("/" + data.name), path)
            var square = findChild(card, "stateSquare")
            compare(square.visible, data.square)
            if (data.square) {
                verify(Qt.colorEqual(square.color, data.colour), "square colour " + square.color)
                compare(square.tip, data.tip)
            }
        }

        // One decimal and a percent sign in either language, never the
        // script's raw number (0.30000000000000004).
        function test_memoryInLanguage_data() {
            return [
                { tag: "English", language: "en", memory: ["0.3 %", "0.2 %", "1.5 %"] },
                { tag: "Russian", language: "ru", memory: ["0,3 %", "0,2 %", "1,5 %"] },
            ]
        }

        function test_memoryInLanguage(data) {
            var c = Qt.createComponent("qrc:/SystemProcessList.qml")
            compare(c.status, Component.Ready, c.errorString())
            var other = createTemporaryObject(c, top, { width: 500, height: 800, language: data.language })
            verify(other !== null)
            other.sysProcModel.reload()
            tryCompare(other, "count", 3, 15000)
            for (var row = 0; row < 3; ++row) {
                // The count comes with the model; the cards with the next layout.
                tryVerify(function() { return other.itemAtIndex(row) !== null }, 5000, "card " + row)
                var card = other.itemAtIndex(row)
                compare(findChild(card, "memoryLabel").text, "<b>" + data.memory[row] + "</b>")
            }
        }

        function test_click_data() {
            return [
                { tag: "first card", row: 0, name: "qmlalpha" },
                { tag: "last card", row: 2, name: "tst_systemprocesslist" },
            ]
        }

        function test_click(data) {
            selectSpy.clear()
            var card = list.itemAtIndex(data.row)
            mouseClick(card)
            compare(selectSpy.count, 1)
            compare(selectSpy.signalArguments[0][0], data.name)
        }

        // The keyboard alone: the arrow keys move along the rows, Enter or
        // Space chooses the row they are on.
        function test_keyboard_data() {
            return [
                { tag: "Enter on the first row", keys: [], choose: Qt.Key_Return, name: "qmlalpha" },
                { tag: "Down twice, keypad Enter", keys: [Qt.Key_Down, Qt.Key_Down], choose: Qt.Key_Enter,
                  name: "tst_systemprocesslist" },
                { tag: "Down, Down, Up, Space", keys: [Qt.Key_Down, Qt.Key_Down, Qt.Key_Up],
                  choose: Qt.Key_Space, name: "qmlbeta" },
                { tag: "Up at the top stays", keys: [Qt.Key_Up], choose: Qt.Key_Return, name: "qmlalpha" },
                { tag: "Down past the end stays", keys: [Qt.Key_Down, Qt.Key_Down, Qt.Key_Down, Qt.Key_Down],
                  choose: Qt.Key_Return, name: "tst_systemprocesslist" },
            ]
        }

        function test_keyboard(data) {
            selectSpy.clear()
            list.currentIndex = 0
            list.forceActiveFocus()
            verify(list.activeFocus, "the list takes the keyboard")
            for (var i = 0; i < data.keys.length; ++i)
                keyClick(data.keys[i])
            compare(selectSpy.count, 0, "moving chooses nothing")
            keyClick(data.choose)
            compare(selectSpy.count, 1)
            compare(selectSpy.signalArguments[0][0], data.name)
        }

        function test_click_on_square() {
            selectSpy.clear()
            var square = findChild(list.itemAtIndex(1), "stateSquare")
            mouseClick(square)
            compare(selectSpy.count, 1)
            compare(selectSpy.signalArguments[0][0], "qmlbeta")
        }
    }
}
