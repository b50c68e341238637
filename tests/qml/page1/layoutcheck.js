.pragma library

// Walks the visible items under `root` and returns a list of problems: an
// item reaching outside `bounds` (horizontally), a one-line text wider than
// its box, or a control narrower than its content needs (its text would be
// cut). An empty list means everything fits.
function problems(root, bounds) {
    var found = []
    for (var it = root; it; it = it.parent) {
        if (!it.visible) {
            found.push(describe(it) + " is not visible, nothing to check")
            return found
        }
    }
    walk(root, bounds, found, describe(root))
    return found
}

function describe(item) {
    var s = String(item)
    if (item.objectName)
        s += " '" + item.objectName + "'"
    if (item.text !== undefined && typeof item.text === "string" && item.text.length > 0)
        s += " \"" + item.text + "\""
    return s
}

function isText(item) {
    return item.elide !== undefined && item.truncated !== undefined && item.lineCount !== undefined
}

// Buttons, check boxes and switches: controls that carry their own text.
function isButton(item) {
    return item.availableWidth !== undefined && item.checkable !== undefined && item.text !== undefined
}

function walk(item, bounds, found, path) {
    if (!item.visible || item.opacity === 0)
        return
    var kids = item.children
    for (var i = 0; i < kids.length; ++i) {
        var c = kids[i]
        if (!c.visible || c.width <= 0 || c.height <= 0)
            continue
        var p = c.mapToItem(bounds, 0, 0)
        var name = describe(c)
        // Shadows and ripples may reach past the edge; controls, texts and
        // pictures may not.
        var content = isText(c) || c.availableWidth !== undefined || c.fillMode !== undefined
        if (content && (p.x < -0.5 || p.x + c.width > bounds.width + 0.5))
            found.push(name + " spans x " + p.x.toFixed(1) + ".." + (p.x + c.width).toFixed(1)
                       + " outside 0.." + bounds.width)
        if (isText(c) && c.wrapMode === 0 && c.text.length > 0 && c.contentWidth > c.width + 1)
            found.push(name + " text needs " + c.contentWidth.toFixed(1) + " but has " + c.width.toFixed(1))
        if (isButton(c) && c.implicitWidth > c.width + 1)
            found.push(name + " needs " + c.implicitWidth.toFixed(1) + " but has " + c.width.toFixed(1))
        walk(c, bounds, found, path + "/" + name)
    }
}
