import QtQuick 2.10
import QtQuick.Window 2.10
import QtTest 1.2
import "../shared"

// The window coming back under a real window manager: whatever way the user
// asks for it, a hidden, minimized or covered window ends up shown, on top of
// the others and holding the keyboard focus, as the window manager sees it.
MainWindowTestCase {
    name: "WindowComesBack"

    property var cover: null  // destroyed with each test function

    Component {
        id: coverComponent
        Window {
            title: "cover"
            width: 800
            height: 700
            color: "grey"
        }
    }

    function initTestCase() {
        verify(testHelper.env("VARNAC3_WM") !== "", "runs under a window manager (with-tray.sh, VARNAC3_WM)")
    }


    function xdotool(args) {
        return testHelper.run("xdotool", args).trim()
    }

    // The X window of a top-level window, found by its title.
    function windowId(title) {
        var ids = xdotool(["search", "--name", title]).split("\n").filter(function(s) {
            return s !== ""
        })
        compare(ids.length, 1, "one window titled " + title + ": " + ids.join(" "))
        return parseInt(ids[0], 10)
    }

    function activeWindow() {
        return parseInt(xdotool(["getactivewindow"]), 10)
    }

    // Whether the window manager stacks window `a` above window `b` (docks
    // such as the tray host sit above both).
    function stackedAbove(a, b) {
        var line = testHelper.run("xprop", ["-root", "_NET_CLIENT_LIST_STACKING"])
        var ids = (line.match(/0x[0-9a-fA-F]+/g) || []).map(function(h) { return parseInt(h, 16) })
        return ids.indexOf(a) > ids.indexOf(b) && ids.indexOf(b) >= 0
    }

    function openShownWindow() {
        prepareStore({})
        noDevice()
        openWindow()
        win.requestActivate()
        tryCompare(win, "active", true, 5000)
        var id = windowId("^USB Varnacle v")
        tryVerify(function() { return activeWindow() === id }, 5000, "the window manager gives it the focus")
        return id
    }

    // Puts the main window out of the way and another window in front,
    // holding the focus. Returns the other window's id.
    function putAway(how, id) {
        cover = createTemporaryObject(coverComponent, null)
        cover.show()
        if (how === "hidden") {
            win.hide()
            tryVerify(function() {
                return xdotool(["search", "--onlyvisible", "--name", "^USB Varnacle v"]) === ""
            }, 5000, "unmapped")
        } else if (how === "minimized") {
            xdotool(["windowminimize", String(id)])
            tryCompare(win, "visibility", Window.Minimized, 5000)
        }
        cover.requestActivate()
        tryCompare(cover, "active", true, 5000)
        var coverId = windowId("^cover$")
        tryVerify(function() { return activeWindow() === coverId }, 5000, "the focus went to the other window")
        if (how === "covered")
            tryVerify(function() { return stackedAbove(coverId, id) }, 5000, "the other window on top")
        compare(win.active, false)
        return coverId
    }

    function askBack(route) {
        switch (route) {
        case "tray click": findChild(win, "trayIcon").iconClicked(); break
        case "tray Show": findChild(win, "trayIcon").triggered("show"); break
        case "About": findChild(win, "trayIcon").triggered("A"); break
        case "second start": appServer.incomingMessage("show"); break
        }
    }

    function test_comesBack_data() {
        var rows = []
        var routes = ["tray click", "tray Show", "About", "second start"]
        var states = ["hidden", "minimized", "covered"]
        for (var r = 0; r < routes.length; ++r) {
            for (var s = 0; s < states.length; ++s) {
                // A click on the icon of a window in sight hides it instead.
                if (routes[r] === "tray click" && states[s] === "covered")
                    continue
                rows.push({ tag: routes[r] + ", " + states[s], route: routes[r], state: states[s] })
            }
        }
        return rows
    }

    function test_comesBack(data) {
        var id = openShownWindow()
        var coverId = putAway(data.state, id)
        askBack(data.route)
        tryVerify(function() { return win.visible && win.visibility !== Window.Minimized }, 5000, "shown, not minimized")
        tryCompare(win, "active", true, 5000)
        tryVerify(function() { return activeWindow() === id }, 5000, "the window manager's active window")
        tryVerify(function() { return stackedAbove(id, coverId) }, 5000, "above the other window")
        if (data.route === "About")
            compare(findChild(win, "tabBar").currentIndex, 2)
    }

    function test_trayClickHidesWindowInSight() {
        var id = openShownWindow()
        findChild(win, "trayIcon").iconClicked()
        compare(win.visible, false)
        findChild(win, "trayIcon").iconClicked()
        tryVerify(function() { return activeWindow() === id }, 5000, "back with the focus")
    }
}
