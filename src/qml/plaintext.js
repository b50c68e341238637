.pragma library

// What a screen reader is given for a text shown as rich text: its words,
// without tags or character references, and its links.

var named = { nbsp: " ", amp: "&", lt: "<", gt: ">", quot: "\"", apos: "'" }

function decode(s) {
    return s.replace(/&(#x[0-9a-fA-F]+|#[0-9]+|[a-zA-Z]+);/g, function(whole, ref) {
        if (ref.charAt(0) === "#") {
            var code = ref.charAt(1) === "x" || ref.charAt(1) === "X"
                    ? parseInt(ref.substring(2), 16) : parseInt(ref.substring(1), 10)
            return isNaN(code) ? whole : String.fromCharCode(code)
        }
        var c = named[ref.toLowerCase()]
        return c === undefined ? whole : c
    })
}

// The words of `markup`; line and paragraph breaks become spaces.
function plain(markup) {
    var s = String(markup === undefined || markup === null ? "" : markup)
    s = s.replace(/<br\s*\/?>|<\/(p|h[1-6]|div|li|tr|pre)\s*>/gi, " ")
    s = s.replace(/<[^>]*>/g, "")
    return decode(s).replace(/\s+/g, " ").trim()
}

// The links of `markup` in reading order: [{ href, text }].
function links(markup) {
    var s = String(markup === undefined || markup === null ? "" : markup)
    var re = /<a\s[^>]*?href\s*=\s*("([^"]*)"|'([^']*)')[^>]*>([\s\S]*?)<\/a\s*>/gi
    var out = []
    var m
    while ((m = re.exec(s)) !== null)
        out.push({ href: decode(m[2] !== undefined ? m[2] : m[3]), text: plain(m[4]) })
    return out
}
