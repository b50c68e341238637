import QtQuick 2.10
import QtTest 1.2
import "../shared"

// The window with the keyboard alone: Tab from the window's start reaches
// every enabled control of each tab once, in reading order, each with a
// focus mark that stands out from what was there before; the links open
// with Enter and Space and by a screen reader's press action.
MainWindowTestCase {
    name: "Keyboard"
    when: windowShown

    property string urlLog: ""

    function initTestCase() {
        // The address checked by the cycle answers without leaving the machine.
        testHelper.addStandIn("ping", "exit 0\n")
        urlLog = testHelper.homeDir() + "/opened-urls.txt"
        testHelper.setEnv("VARNAC3_TEST_URL_LOG", urlLog)
    }

    function openedUrls() {
        var text = testHelper.readFile(urlLog)
        return text === "" ? [] : text.trim().split("\n")
    }

    // Every control in reach: both checks and manual control on, a device
    // that answers, and the journal's links shown.
    function openReady() {
        var proc = startUniqueProcess()
        prepareStore({ manualon: "true", monitoron: "true", monitor: proc.name,
                       "ping/on": "true", "ping/url": "127.0.0.1" })
        useDevice()
        openWindow()
        win.visible = true
        win.requestActivate()
        tryVerify(function() { return win.active }, 5000, "window active")
        // The pointer rests on the tab bar's corner, before any tool tip can
        // open over the controls to be photographed.
        mouseMove(windowRoot(), win.width - 2, 2)
        tryCompare(part("page1"), "wdg_type", "U", 10000)
    }

    function showTab(index) {
        part("tabBar").currentIndex = index
        if (index === 1)
            tryVerify(function() { return part("page2").p3Box.enabled }, 8000, "device record read")
        waitForRendering(win.contentItem)
    }

    // Something a user acts on, as opposed to the containers and pictures
    // around it. Scroll bars and mouse areas are for the pointer.
    function isControl(item) {
        if (item.policy !== undefined || item.acceptedButtons !== undefined)
            return false
        if (item.pressed !== undefined || item.up !== undefined)
            return true
        if (item.cursorPosition !== undefined && item.readOnly === false)
            return true
        // A text that holds a link.
        return item.hoveredLink !== undefined && /<a\s/i.test(String(item.text))
    }

    // Boxes and pictures are in the window's own coordinates.
    function windowRoot() {
        return win.contentItem.parent
    }

    function boxOf(item) {
        var p = item.mapToItem(windowRoot(), 0, 0)
        return { x: p.x, y: p.y, w: item.width, h: item.height }
    }

    // Siblings read as text is read: row by row (boxes that share most of
    // their height are on one row), left to right within a row.
    function readingSort(items) {
        return items.slice().sort(function(a, b) {
            var ba = boxOf(a), bb = boxOf(b)
            var overlap = Math.min(ba.y + ba.h, bb.y + bb.h) - Math.max(ba.y, bb.y)
            if (overlap > Math.min(ba.h, bb.h) / 2)
                return ba.x - bb.x
            return ba.y - bb.y
        })
    }

    // The enabled controls under `item` in reading order; a control's own
    // parts (a spin box's text, a chooser's field) count as the control.
    function controlsIn(item, out) {
        if (!item.visible || item.opacity === 0)
            return out
        if (isControl(item)) {
            if (item.enabled)
                out.push(item)
            return out
        }
        var kids = []
        for (var i = 0; i < item.children.length; ++i)
            kids.push(item.children[i])
        var sorted = readingSort(kids)
        for (var j = 0; j < sorted.length; ++j)
            controlsIn(sorted[j], out)
        return out
    }

    // The tab bar comes first: it sits above the page, in the same tree.
    function expectedOrder() {
        return controlsIn(win.contentItem, [])
    }

    // The control that holds the keyboard focus (the focus may sit on one of
    // its parts).
    function focusedControl(controls) {
        for (var item = win.activeFocusItem; item; item = item.parent) {
            if (controls.indexOf(item) >= 0)
                return item
        }
        return win.activeFocusItem
    }

    function describe(item) {
        if (!item)
            return "nothing"
        var a = testHelper.accessible(item)
        return String(item).replace(/\(.*$/, "") + " \"" + (a.name || item.text || "") + "\""
    }

    // WCAG relative luminance and contrast of two colours.
    function luminance(c) {
        function lin(v) { return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4) }
        return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b)
    }
    function contrast(a, b) {
        var la = luminance(a), lb = luminance(b)
        return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05)
    }

    // The focus mark: on each side of the control, just outside it, most of
    // the pixels must differ from the same pixels without any focus by at
    // least 3:1.
    function checkFocusMark(control, plain, marked) {
        var b = boxOf(control)
        var sides = {
            top: function(t) { return Qt.point(b.x + t * b.w, b.y - 2) },
            bottom: function(t) { return Qt.point(b.x + t * b.w, b.y + b.h + 2) },
            left: function(t) { return Qt.point(b.x - 2, b.y + t * b.h) },
            right: function(t) { return Qt.point(b.x + b.w + 2, b.y + t * b.h) }
        }
        // A side at the window's edge has no outside to look at.
        var sidesSeen = 0
        for (var side in sides) {
            var strong = 0, total = 0
            for (var t = 0.2; t <= 0.81; t += 0.15) {
                var q = sides[side](t)
                var p = Qt.point(Math.floor(q.x), Math.floor(q.y))
                if (p.x < 0 || p.y < 0 || p.x >= win.width || p.y >= win.height)
                    continue
                ++total
                if (contrast(plain.pixel(p.x, p.y), marked.pixel(p.x, p.y)) >= 3)
                    ++strong
            }
            if (total > 0)
                ++sidesSeen
            verify(total === 0 || strong * 2 > total,
                   describe(control) + ": focus mark on its " + side + " side stands out at "
                   + strong + " of " + total + " points")
        }
        verify(sidesSeen >= 2, describe(control) + ": at least two sides inside the window")
    }

    function test_tabOrder_data() {
        return [
            { tag: "Main", index: 0 },
            { tag: "Settings", index: 1 },
            { tag: "Application", index: 2 }
        ]
    }

    function test_tabOrder(data) {
        openReady()
        showTab(data.index)
        var expected = expectedOrder()
        verify(expected.length > 5, "controls found on the tab: " + expected.length)
        // The window's start: nothing inside it holds the focus.
        win.contentItem.forceActiveFocus()
        var plain = grabImage(windowRoot())
        var reached = []
        for (var i = 0; i < expected.length + 3; ++i) {
            keyClick(Qt.Key_Tab)
            var item = focusedControl(expected)
            if (reached.length > 0 && item === reached[0])
                break
            reached.push(item)
            if (expected.indexOf(item) >= 0)
                checkFocusMark(item, plain, grabImage(windowRoot()))
        }
        compare(reached.map(describe).join("\n"), expected.map(describe).join("\n"),
                "Tab order")
    }

    function test_linksOpen_data() {
        return [
            { tag: "Configure, Enter", link: "logSetupLink", name: "Configure", key: Qt.Key_Return },
            { tag: "Configure, Space", link: "logSetupLink", name: "Configure", key: Qt.Key_Space },
            { tag: "Open, Enter", link: "logViewLink", name: "Open", key: Qt.Key_Return },
            { tag: "Check for updates, Enter", link: "updateLink", name: "Check for updates", key: Qt.Key_Return },
            { tag: "Check for updates, Space", link: "updateLink", name: "Check for updates", key: Qt.Key_Space },
            // As a screen reader opens it.
            { tag: "Configure, press action", link: "logSetupLink", name: "Configure", key: "Press" },
            { tag: "Open, press action", link: "logViewLink", name: "Open", key: "Press" },
            { tag: "Check for updates, press action", link: "updateLink", name: "Check for updates", key: "Press" }
        ]
    }

    function test_linksOpen(data) {
        openReady()
        showTab(2)
        var link = part(data.link)
        var noUpdates = part("noUpdTimer")
        tryVerify(function() { return /<a\s/.test(link.parent.text) }, 3000, "the link is shown")
        var a = testHelper.accessible(link)
        compare(a.role, Accessible.Link, "announced as a link")
        compare(a.name, data.name)
        win.contentItem.forceActiveFocus()
        for (var i = 0; i < 40 && win.activeFocusItem !== link; ++i)
            keyClick(Qt.Key_Tab)
        verify(win.activeFocusItem === link, "Tab reaches the link " + data.link)
        testHelper.removeFile(urlLog)
        if (data.key === "Press")
            verify(testHelper.doAccessibleAction(link, "Press"), "the press action is carried out")
        else
            keyClick(data.key)
        switch (data.link) {
        case "logSetupLink":
            // Built on this first opening.
            tryVerify(function() {
                var setup = findChild(win, "logSetupDialog")
                return setup !== null && setup.opened
            }, 3000, "logging set-up opens")
            part("logSetupDialog").close()
            break
        case "logViewLink":
            // The journal exists (logging is on): it goes to the desktop.
            tryVerify(function() { return openedUrls().length === 1 }, 3000, "journal opened")
            compare(openedUrls()[0], "file://" + testJournal.file)
            break
        case "updateLink":
            verify(noUpdates.running, "an update check started")
            break
        }
    }
}
