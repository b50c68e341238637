.pragma library

// Reachability of the window's controls: every control a user can work with
// must lie inside the window, or come inside it by scrolling its tab, and
// every drop-down list must show each of its entries uncut.

// Controls a user works with. Their inner parts are not visited.
function isInteractive(item) {
    if (item.policy !== undefined && item.orientation !== undefined)
        return false // a scroll bar
    if (item.hovered !== undefined && item.pressed !== undefined && item.enabled !== undefined
            && item.contentItem !== undefined)
        return true // buttons, switches, check boxes, lists, sliders, number boxes
    if (item.selectByMouse !== undefined && item.echoMode !== undefined)
        return true // text fields
    return item.hoveredLink !== undefined && typeof item.text === "string" && item.text.indexOf("<a ") >= 0
}

function describe(item) {
    var s = String(item)
    if (item.objectName)
        s += " '" + item.objectName + "'"
    if (typeof item.text === "string" && item.text !== "")
        s += " \"" + item.text.replace(/<[^>]*>/g, "").substring(0, 40) + "\""
    return s
}

function controls(root) {
    var found = []
    function walk(item) {
        var kids = item.children
        for (var i = 0; i < kids.length; ++i) {
            var c = kids[i]
            if (!c.visible || c.width <= 0 || c.height <= 0)
                continue
            if (isInteractive(c))
                found.push(c)
            else
                walk(c)
        }
    }
    walk(root)
    return found
}

// Scrolls `pane` (a Flickable holding the tab) so that `c` comes as far into
// sight as the content allows, then returns the problems with it: a control
// outside the window's content area, or under the pane's scroll bar.
function reachProblems(win, pane, bar, c) {
    var found = []
    var scrolls = pane && pane.contentY !== undefined
    if (scrolls) {
        var inContent = c.mapToItem(pane.contentItem, 0, 0)
        var maxY = Math.max(0, pane.contentHeight - pane.height)
        pane.contentY = Math.min(maxY, Math.max(0, inContent.y + c.height - pane.height))
        if (inContent.y < pane.contentY)
            pane.contentY = Math.max(0, inContent.y)
    }
    var p = c.mapToItem(win.contentItem, 0, 0)
    var area = win.contentItem
    if (p.y < -0.5 || p.y + c.height > area.height + 0.5)
        found.push(describe(c) + " spans y " + p.y.toFixed(1) + ".." + (p.y + c.height).toFixed(1)
                   + " outside 0.." + area.height + (scrolls ? " even scrolled to " + pane.contentY : ", no scrolling"))
    var right = area.width - (bar && bar.policy === 1 /* AlwaysOn */ ? bar.width : 0)
    if (p.x < -0.5 || p.x + c.width > right + 0.5)
        found.push(describe(c) + " spans x " + p.x.toFixed(1) + ".." + (p.x + c.width).toFixed(1)
                   + " outside 0.." + right)
    if (scrolls)
        pane.contentY = 0
    return found
}

// Entries a drop-down list cannot show in full at its present width.
function cutEntries(combo) {
    var found = []
    if (combo.textAt === undefined || combo.count === undefined)
        return found
    var keep = combo.currentIndex
    for (var i = 0; i < combo.count; ++i) {
        combo.currentIndex = i
        var field = combo.contentItem
        var needs = field.contentWidth + (field.leftPadding || 0) + (field.rightPadding || 0)
        if (needs > field.width + 1)
            found.push(describe(combo) + " entry \"" + combo.textAt(i) + "\" needs " + needs.toFixed(1)
                       + " but has " + field.width.toFixed(1))
    }
    combo.currentIndex = keep
    return found
}

// The vertical scroll bar attached to a Flickable: a child of it.
function verticalBar(pane) {
    for (var i = 0; i < pane.children.length; ++i) {
        var c = pane.children[i]
        if (c.policy !== undefined && c.orientation === 2 /* Qt.Vertical */)
            return c
    }
    return null
}

// Shows each tab of the main window in turn at the window's present size and
// returns every problem found: unreachable controls, cut entries, and a tab
// taller than the window whose scroll bar is not in sight. `test` is the
// running TestCase (for its waits). The port list is left alone: choosing an
// entry there opens a port.
function windowProblems(win, test) {
    var found = []
    var tabBar = test.findChild(win, "tabBar")
    var pages = ["page1", "page2", "page3"]
    for (var t = 0; t < pages.length; ++t) {
        tabBar.currentIndex = t
        var page = test.findChild(win, pages[t])
        test.waitForRendering(win.contentItem)
        var pane = page.pane !== undefined && page.pane.contentY !== undefined ? page.pane : null
        var bar = pane ? verticalBar(pane) : null
        if (!pane)
            found.push(pages[t] + " does not scroll")
        else if (pane.contentHeight > pane.height + 0.5) {
            test.verify(bar !== null, pages[t] + " has a scroll bar")
            test.tryVerify(function() { return bar.visible && bar.contentItem.opacity > 0.9 }, 2000,
                           pages[t] + " is taller than the window and shows its scroll bar")
        }
        var list = controls(page)
        if (list.length === 0)
            found.push(pages[t] + " has no controls to check")
        for (var i = 0; i < list.length; ++i) {
            found = found.concat(reachProblems(win, pane, bar, list[i]))
            if (list[i] !== page.portsCombo)
                found = found.concat(cutEntries(list[i]))
        }
    }
    tabBar.currentIndex = 0
    return found
}
