.pragma library

// Older devices take T1 alone, as one digit: "~W", the digit, a line feed.
// The main window (at start), the Main tab (on a port change) and the
// Settings tab (Write) all build it here, from the stored "t1" text.

// The stored T1 index as a number. A hand-edited value that is not a plain
// whole number gives the default 5 rather than a malformed command.
function t1Index(stored) {
    var text = stored === undefined || stored === null ? "" : String(stored)
    if (!/^[0-9]+$/.test(text)) {
        console.warn("Stored t1", JSON.stringify(text), "is not a whole number, using 5")
        return 5
    }
    return parseInt(text, 10)
}

// The write for the stored T1: its value capped at 9, so "05" and "007" go
// out as 5 and 7 and 12 as 9; with `identify` an identification request
// follows in the same write.
function command(stored, identify) {
    return "~W" + Math.min(t1Index(stored), 9) + "\n" + (identify ? "~I" : "")
}
