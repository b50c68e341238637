import QtQuick 2.10
import QtQuick.Controls 2.3
import QtQuick.Layouts 1.3
import QtTest 1.2
import Settings 1.0

// The tab is created inside a visible item: TestCase itself is not drawn, so
// it cannot take clicks.
Item {
    id: root
    width: 580
    height: 492

    Settings {
        id: store
    }

    FontMetrics {
        id: lineMetrics
    }

    TestCase {
        id: tc
        name: "Page3"
        when: windowShown

        property var harness: null
        property var page: null
        property string urlLog: ""
        property string journalFile: ""
        property string feedDir: ""
        property var serverPid: 0
        property int serverPort: 0

        // ---- helpers ----

        function nowText() {
            return Qt.formatDateTime(new Date(), "yyyy.MM.dd hh:mm:ss")
        }

        // Creates the tab the way the program does, after the settings it reads
        // at construction are in place.
        function createPage() {
            var c = Qt.createComponent("Page3Harness.qml")
            compare(c.status, Component.Ready, c.errorString())
            harness = createTemporaryObject(c, root)
            verify(harness !== null, "harness not created")
            page = harness.page
            // Clicks go where the controls are drawn, so the layouts must have run.
            waitForRendering(harness)
            return page
        }

        // Clicks a link of a rich text where it is drawn, as a user would.
        function clickLink(item, target) {
            for (var y = 1; y < item.height; y += 2) {
                for (var x = 1; x < item.width; x += 2) {
                    if (item.linkAt(x, y) === target) {
                        mouseClick(item, x, y)
                        return true
                    }
                }
            }
            return false
        }

        // As clickLink, for a text in a scrolled area: brings the link into
        // sight first, as a user would.
        function clickScrolledLink(item, target) {
            var view = item.parent
            while (view && view.contentY === undefined)
                view = view.parent
            verify(view, "the text is in no scrolled area")
            for (var y = 1; y < item.height; y += 2) {
                for (var x = 1; x < item.width; x += 2) {
                    if (item.linkAt(x, y) === target) {
                        var p = item.mapToItem(view.contentItem, x, y)
                        view.contentY = Math.max(0, Math.min(p.y - view.height / 2, view.contentHeight - view.height))
                        view.contentX = Math.max(0, Math.min(p.x - view.width / 2, view.contentWidth - view.width))
                        waitForRendering(harness)
                        mouseClick(item, x, y)
                        return true
                    }
                }
            }
            return false
        }

        function openedUrls() {
            var text = testHelper.readFile(urlLog)
            return text === "" ? [] : text.trim().split("\n")
        }

        function child(name) {
            var o = findChild(page, name)
            verify(o !== null, "no object named " + name)
            return o
        }

        // A dialog the tab builds when it first needs it, once it shows.
        function shownDialog(name) {
            tryVerify(function() { return findChild(page, name) !== null }, 5000, name + " built")
            var dlg = findChild(page, name)
            tryCompare(dlg, "visible", true)
            return dlg
        }

        // Starts the local feed server once; every test that needs it writes
        // appcast.json into feedDir first.
        function startFeedServer() {
            if (serverPort > 0)
                return true
            var script = Qt.resolvedUrl("feedserver.py").toString().replace(/^file:\/\//, "")
            var portFile = feedDir + "/port"
            serverPid = testHelper.startDetached("python3", [script, feedDir, portFile])
            if (serverPid === 0)
                return false
            tryVerify(function() { return testHelper.readFile(portFile) !== "" }, 10000,
                      "feed server did not report its port")
            serverPort = parseInt(testHelper.readFile(portFile), 10)
            return serverPort > 0
        }

        function writeFeed(releases) {
            verify(testHelper.writeFile(feedDir + "/appcast.json", JSON.stringify(releases)))
        }

        function useFeedServer() {
            verify(startFeedServer(), "python3 serves the update feed on 127.0.0.1")
            store.write("Update/URL", "http://127.0.0.1:" + serverPort + "/appcast.json", "string")
        }

        // ---- fixture ----

        function initTestCase() {
            journalFile = testJournal.file
            urlLog = testHelper.homeDir() + "/opened-urls.txt"
            testHelper.setEnv("VARNAC3_TEST_URL_LOG", urlLog)
            feedDir = testHelper.homeDir() + "/feed"
            verify(testHelper.writeFile(feedDir + "/appcast.json", "[]"))
        }

        function cleanupTestCase() {
            if (serverPid > 0)
                testHelper.kill(serverPid, 15)
        }

        function init() {
            testHelper.clearSettings()
            testHelper.removeFile(urlLog)
            // No automatic check at creation, and nothing ever leaves the machine.
            store.write("Updates/LastCheck", nowText(), "string")
            store.write("Update/URL", "http://127.0.0.1:9/appcast.json", "string")
            testJournal.setPaused(false)
            // As an installed program; the tests of the self-update say otherwise.
            testHelper.runFromAppImage(false)
        }

        function cleanup() {
            testHelper.runFromAppImage(false)
            page = null
            harness = null
            testJournal.file = journalFile
        }

        // ---- load ----

        function test_load() {
            createPage()
            compare(page.langCombo.currentIndex, 0)
            verify(page.text1.text.indexOf("Varnacle v" + appversion) >= 0, page.text1.text)
            compare(page.updateText.text, "")
            tryVerify(function() { return page.updateText.text.indexOf("Check for updates") >= 0 }, 3000)
            compare(page.updateText.horizontalAlignment, Text.AlignHCenter)
            compare(page.logSetupText.visible, false)
            compare(page.logViewText.visible, false)
        }

        // ---- switches ----

        function test_switchStoresSetting_data() {
            return [
                { tag: "hide on startup", control: "hideSwitch", key: "visible", on: "false", off: "true" },
                { tag: "software rendering", control: "softwareSwitch", key: "softgl", on: "true", off: "false" },
                { tag: "compatibility", control: "legacySwitch", key: "legacy", on: "true", off: "false" },
                { tag: "logging", control: "logSwitch", key: "logging/enable", on: "true", off: "false" },
            ]
        }

        function test_switchStoresSetting(data) {
            createPage()
            var sw = page[data.control]
            mouseClick(sw)
            compare(sw.checked, true)
            compare(store.read(data.key, "absent"), data.on)
            mouseClick(sw)
            compare(sw.checked, false)
            compare(store.read(data.key, "absent"), data.off)
        }

        function test_autostartSwitch() {
            createPage()
            compare(harness.starter.autostartSet(), false)
            mouseClick(page.autostartSwitch)
            compare(harness.starter.autostartSet(), true)
            mouseClick(page.autostartSwitch)
            compare(harness.starter.autostartSet(), false)
        }

        function test_loggingPausesAtOnceAndHidesLinks() {
            createPage()
            // Off, as a core with logging off keeps its journal.
            testJournal.setPaused(true)
            verify(testJournal.waitWritten(5000))
            testHelper.removeFile(testJournal.file)
            mouseClick(page.logSwitch)
            compare(testJournal.isPaused(), false)
            // Written from now on: the file is there at once, for View log.
            verify(testJournal.waitWritten(5000))
            verify(testHelper.fileExists(testJournal.file), "journal file made at once: " + testJournal.file)
            verify(page.logSetupText.visible && page.logViewText.visible)
            verify(page.logSetupText.text.indexOf("Configure") >= 0)
            verify(page.logViewText.text.indexOf("Open") >= 0)

            mouseClick(page.logSwitch)
            compare(testJournal.isPaused(), true)
            compare(page.logSetupText.visible, false)
            compare(page.logViewText.visible, false)
        }

        // ---- warnings ----

        function test_languageWarning() {
            createPage()
            var combo = page.langCombo
            combo.forceActiveFocus()
            keyClick(Qt.Key_Down)
            compare(combo.currentIndex, 1)
            compare(store.read("UI/Language", "absent"), "ru")
            compare(page.langWarn.text, "Restart the app to change language")
            compare(String(page.langWarn.color), "#ff0000")

            keyClick(Qt.Key_Up)
            compare(combo.currentIndex, 0)
            compare(store.read("UI/Language", "absent"), "en")
            compare(page.langWarn.text, "")
        }

        function test_languageNotStoredAtLoad() {
            createPage()
            compare(store.hasKey("UI/Language"), false)
            compare(page.langWarn.text, "")
        }

        function test_renderingWarning() {
            createPage()
            mouseClick(page.softwareSwitch)
            compare(page.langWarn.text, "Restart the app to change rendering method")
            compare(String(page.langWarn.color), "#ff0000")
            mouseClick(page.softwareSwitch)
            compare(page.langWarn.text, "")
        }

        // ---- logging set-up dialog ----

        function openSetupDialog() {
            if (!page.logSwitch.checked) {
                mouseClick(page.logSwitch)
                waitForRendering(harness)
            }
            verify(clickLink(page.logSetupText, "cfg://logging"), "Configure link not found")
            var dlg = child("logSetupDialog")
            tryCompare(dlg, "opened", true)
            return dlg
        }

        function typeInto(box, text) {
            box.contentItem.forceActiveFocus()
            box.contentItem.selectAll()
            for (var i = 0; i < text.length; ++i)
                keyClick(text.charAt(i))
        }

        function test_setupDialogLoadsStored_data() {
            return [
                { tag: "stored", size: "200", count: "7", net: "true", proc: "false",
                  wantSize: 200, wantCount: 7, wantNet: true, wantProc: false },
                { tag: "defaults", size: null, count: null, net: null, proc: "true",
                  wantSize: 64, wantCount: 3, wantNet: false, wantProc: true },
                { tag: "hand-edited garbage", size: "lots", count: "", net: "yes", proc: "1",
                  wantSize: 64, wantCount: 3, wantNet: false, wantProc: false },
            ]
        }

        function test_setupDialogLoadsStored(data) {
            var keys = { "logging/size": data.size, "logging/count": data.count,
                         "logging/network": data.net, "logging/process": data.proc }
            for (var k in keys) {
                if (keys[k] !== null)
                    store.write(k, keys[k], "string")
            }
            createPage()
            var dlg = openSetupDialog()
            compare(findChild(dlg.contentItem, "logSizeBox").value, data.wantSize)
            compare(findChild(dlg.contentItem, "logCountBox").value, data.wantCount)
            compare(findChild(dlg.contentItem, "logNetworkSwitch").checked, data.wantNet)
            compare(findChild(dlg.contentItem, "logProcessSwitch").checked, data.wantProc)
            dlg.close()
        }

        // The ranges are the core's, as every other bounded field's.
        function test_setupDialogRangesFromTheCore_data() {
            return [
                { tag: "size", box: "logSizeBox", key: "logging.size" },
                { tag: "old files", box: "logCountBox", key: "logging.count" },
            ]
        }

        function test_setupDialogRangesFromTheCore(data) {
            createPage()
            var published = harness.supervisor.bounds[data.key]
            verify(published !== undefined, "the core publishes " + data.key)
            var dlg = openSetupDialog()
            var box = findChild(dlg.contentItem, data.box)
            compare(box.from, published.min)
            compare(box.to, published.max)
            dlg.close()
        }

        // Built on the first opening, from the settings as they are then, and
        // kept: later openings show what the fields hold.
        function test_setupDialogBuiltOnFirstOpening() {
            createPage()
            compare(findChild(page, "logSetupDialog"), null, "no dialog before it is opened")
            store.write("logging/size", "300", "int")
            var dlg = openSetupDialog()
            compare(dlg.parent, page)
            compare(dlg.modal, true)
            compare(dlg.x, Math.round((page.width - dlg.width) / 2))
            compare(dlg.y, Math.round((page.height - dlg.height) / 2))
            var size = findChild(dlg.contentItem, "logSizeBox")
            compare(size.value, 300)
            dlg.close()
            tryCompare(dlg, "visible", false)

            store.write("logging/size", "400", "int")
            verify(openSetupDialog() === dlg, "the same dialog")
            compare(findChild(dlg.contentItem, "logSizeBox"), size)
            compare(size.value, 300)
            dlg.close()
        }

        function test_setupDialogButtons_data() {
            return [
                { tag: "cancel keeps what was typed", button: Dialog.Cancel, stored: "64", storedCount: "3",
                  journalBytes: 64 * 1048576, journalBackups: 3 },
                { tag: "ok stores and applies", button: Dialog.Ok, stored: "100", storedCount: "5",
                  journalBytes: 100 * 1048576, journalBackups: 5 },
            ]
        }

        function test_setupDialogButtons(data) {
            store.write("logging/size", "64", "int")
            store.write("logging/count", "3", "int")
            testJournal.setMaxSizeMB(64)
            testJournal.setBackupCount(3)
            createPage()

            var dlg = openSetupDialog()
            var size = findChild(dlg.contentItem, "logSizeBox")
            var count = findChild(dlg.contentItem, "logCountBox")
            typeInto(size, "100")
            typeInto(count, "5")
            // The button is pressed while the count field still has the focus.
            mouseClick(dlg.standardButton(data.button))
            tryCompare(dlg, "visible", false)

            compare(store.read("logging/size", "absent"), data.stored)
            compare(store.read("logging/count", "absent"), data.storedCount)
            compare(Number(testJournal.size), data.journalBytes)
            compare(Number(testJournal.backups), data.journalBackups)

            dlg = openSetupDialog()
            compare(size.value, 100)
            compare(size.contentItem.text, "100")
            compare(count.contentItem.text, "5")
            dlg.close()
        }

        // ---- journal link ----

        // A journal that cannot be written says why under its link, as long
        // as it cannot, and the reason goes once it can again.
        function test_journalProblemShown() {
            var folder = testHelper.homeDir() + "/journal <as> folder"
            verify(testHelper.writeFile(folder + "/inside", "x"))
            createPage()
            mouseClick(page.logSwitch)
            compare(journal.problem, "")
            compare(page.logSetupText.text.indexOf("color: red"), -1)

            testJournal.file = folder
            testJournal.log("lost")
            tryVerify(function() { return journal.problem !== "" }, 10000, "no journal problem")
            var text = page.logSetupText.text
            verify(text.indexOf("color: red") >= 0, text)
            verify(text.indexOf("cannot be written") >= 0, text)
            verify(text.indexOf("journal &lt;as&gt; folder") >= 0, text)
            verify(text.indexOf("cfg://logging") >= 0, text)
            verify(page.logSetupText.visible)

            testJournal.file = journalFile
            testJournal.log("back")
            tryCompare(journal, "problem", "", 10000)
            compare(page.logSetupText.text.indexOf("color: red"), -1)
            verify(page.logSetupText.text.indexOf("Configure") >= 0)
            testHelper.removeFile(folder + "/inside")
        }

        function test_openJournal_data() {
            return [
                { tag: "present", present: true, name: "", url: "" },
                { tag: "deleted", present: false, name: "", url: "" },
                // Characters that a URL reads as its own parts, not the path's.
                { tag: "# ? % and space in the name", present: true, name: "view log #1?50%.log",
                  url: "/view%20log%20%231%3F50%25.log" },
            ]
        }

        function test_openJournal(data) {
            verify(testJournal.file !== "", "the test journal has no file")
            var expected = "file://" + testJournal.file
            if (data.name !== "") {
                testJournal.file = testHelper.homeDir() + "/" + data.name
                expected = "file://" + encodeURI(testHelper.homeDir()) + data.url
            }
            if (data.present)
                verify(testHelper.writeFile(testJournal.file, "a line\n"))
            else
                testHelper.removeFile(testJournal.file)
            createPage()
            mouseClick(page.logSwitch)
            waitForRendering(harness)
            verify(clickLink(page.logViewText, "cfg://logview"), "Open link not found")
            if (data.present) {
                tryVerify(function() { return openedUrls().length === 1 }, 5000,
                          "journal file not handed to the desktop")
                compare(openedUrls()[0], expected)
                var note = findChild(page, "noLogDlg")
                verify(note === null || !note.visible, "no missing-journal note")
            } else {
                var dlg = shownDialog("noLogDlg")
                compare(dlg.text, "Log file not found!")
                compare(openedUrls().length, 0)
                dlg.close()
            }
        }

        // ---- update area ----

        function test_twoChecksGiveOneNoUpdate() {
            useFeedServer()
            writeFeed([{ version: appversion, changelog: ["same"], url: "https://127.0.0.1/same" }])
            createPage()
            var texts = []
            var rec = function() { texts.push(page.updateText.text) }
            page.updateText.textChanged.connect(rec)
            tryVerify(function() { return page.updateText.text.indexOf("Check for updates") >= 0 }, 3000)

            var noUpd = child("noUpdTimer")
            // Every start and stop of the wait for the answer: a restart (a
            // stop and a start) would push the answer back by another 2 s.
            var runs = []
            var recRun = function() { runs.push(noUpd.running) }
            noUpd.runningChanged.connect(recRun)
            verify(clickLink(page.updateText, "upd://check"))
            compare(runs, [true])
            // The second click comes while the first one's wait runs.
            verify(clickLink(page.updateText, "upd://check"))
            compare(runs, [true], "the second click restarted the wait")
            tryVerify(function() { return page.updateText.text.indexOf("No updates available") >= 0 }, 5000)
            compare(runs, [true, false])
            noUpd.runningChanged.disconnect(recRun)
            compare(page.updateText.horizontalAlignment, Text.AlignHCenter)
            verify(page.updateText.text.indexOf("upd://check") >= 0, "check link gone")

            // The text comes only from that one-shot wait: stopped, nothing more is due.
            compare(noUpd.running, false)
            var shown = texts.filter(function(t) { return t.indexOf("No updates available") >= 0 })
            compare(shown.length, 1)
            page.updateText.textChanged.disconnect(rec)
        }

        // A feed that cannot be read is said to be so, not taken for "no updates".
        function test_unreachableFeedIsSaid() {
            useFeedServer()
            store.write("Update/URL", "http://127.0.0.1:" + serverPort + "/no-such-feed.json", "string")
            createPage()
            tryVerify(function() { return page.updateText.text.indexOf("Check for updates") >= 0 }, 3000)
            verify(clickLink(page.updateText, "upd://check"))
            tryVerify(function() { return page.updateText.text.indexOf("could not be reached") >= 0 }, 12000)
            // The wait that would have claimed "No updates available" is over and stays quiet.
            compare(child("noUpdTimer").running, false)
            wait(2500)
            var text = page.updateText.text
            verify(text.indexOf("No updates available") < 0, text)
            verify(text.indexOf("upd://check") >= 0, "check link gone")
            compare(page.updateText.horizontalAlignment, Text.AlignHCenter)
        }

        function test_noticeReplacesNoUpdate() {
            verify(testHelper.runFromAppImage(true) !== "")
            useFeedServer()
            writeFeed([{ version: appversion, changelog: ["same"], url: "https://127.0.0.1/same" }])
            createPage()
            tryVerify(function() { return page.updateText.text.indexOf("Check for updates") >= 0 }, 3000)
            verify(clickLink(page.updateText, "upd://check"))
            tryVerify(function() { return page.updateText.text.indexOf("No updates available") >= 0 }, 5000)

            writeFeed([{ version: "3.4.0", changelog: ["B1"], url: "https://127.0.0.1/varnac3-3.4.0.AppImage" }])
            verify(clickLink(page.updateText, "upd://check"))
            tryVerify(function() { return page.updateText.text.indexOf("3.4.0") >= 0 }, 12000)
            var notice = page.updateText.text
            verify(notice.indexOf("No updates available") < 0, notice)
            verify(notice.indexOf("B1") >= 0, notice)
            verify(notice.indexOf("upd://check") < 0, "check link still offered")
            compare(page.updateText.horizontalAlignment, Text.AlignLeft)
            var dlg = shownDialog("updateDlg")
            compare(dlg.version, "3.4.0")
            verify(dlg.text.indexOf("Update to 3.4.0?") >= 0, dlg.text)
            verify(dlg.text.indexOf("Application will restart itself once updated") >= 0, dlg.text)
            dlg.close()

            // The pending "No updates available" of the click must not come
            // back: the wait that would show it is stopped.
            compare(child("noUpdTimer").running, false)
            compare(page.updateText.text, notice)
        }

        // Only a program that runs from an AppImage offers to update itself;
        // any other copy shows the same notice, says where the new version
        // comes from, and asks nothing.
        function test_updateOnlyFromAnAppImage_data() {
            return [
                { tag: "installed or built", start: "installed", asks: false },
                { tag: "APPIMAGE passed on by a launcher", start: "inherited", asks: false },
                { tag: "running from the image", start: "image", asks: true },
            ]
        }

        function test_updateOnlyFromAnAppImage(data) {
            if (data.start === "image") {
                verify(testHelper.runFromAppImage(true) !== "")
            } else if (data.start === "inherited") {
                var other = testHelper.homeDir() + "/Launcher-x86_64.AppImage"
                verify(testHelper.writeFile(other, "another program's image"))
                testHelper.setEnv("APPIMAGE", other)
            }
            useFeedServer()
            var link = "https://127.0.0.1/varnac3-3.4.0.AppImage"
            writeFeed([{ version: "3.4.0", changelog: ["B1"], url: link }])
            createPage()
            tryVerify(function() { return page.updateText.text.indexOf("Check for updates") >= 0 }, 3000)
            verify(clickLink(page.updateText, "upd://check"))
            tryVerify(function() { return page.updateText.text.indexOf("3.4.0") >= 0 }, 12000)
            var notice = page.updateText.text
            verify(notice.indexOf("An update to <b>version 3.4.0</b> is available") >= 0, notice)
            verify(notice.indexOf("B1") >= 0, notice)
            verify(notice.indexOf("href=\"" + link + "\"") >= 0, notice)
            var note = "This copy does not update itself: your package manager or the download link brings the new version."
            compare(notice.indexOf(note) >= 0, !data.asks, notice)
            if (data.asks) {
                var dlg = shownDialog("updateDlg")
                verify(dlg.text.indexOf("Update to 3.4.0?") >= 0, dlg.text)
                dlg.close()
            } else {
                // The notice is complete: nothing is pending that would ask.
                compare(findChild(page, "updateDlg"), null, "the self-update was offered")
            }
        }

        // The feed's version and change lines are shown as written, never as
        // markup; the web addresses among the change lines are links.
        function test_feedTextShownAsText() {
            verify(testHelper.runFromAppImage(true) !== "")
            useFeedServer()
            writeFeed([{ version: "9.0<img src=x>",
                         changelog: ["<b>bold</b> & more", "notes: https://127.0.0.1/notes?a=1&b=2."],
                         url: "https://127.0.0.1/varnac3-9.0.AppImage" }])
            createPage()
            tryVerify(function() { return page.updateText.text.indexOf("Check for updates") >= 0 }, 3000)
            verify(clickLink(page.updateText, "upd://check"))
            tryVerify(function() { return page.updateText.text.indexOf("9.0") >= 0 }, 12000)
            var notice = page.updateText.text
            verify(notice.indexOf("<img") < 0 && notice.indexOf("<b>bold") < 0, notice)
            verify(notice.indexOf("version 9.0&lt;img src=x&gt;</b>") >= 0, notice)
            verify(notice.indexOf("&lt;b&gt;bold&lt;/b&gt; &amp; more") >= 0, notice)
            var dlg = shownDialog("updateDlg")
            verify(dlg.text.indexOf("Update to 9.0&lt;img src=x&gt;?") >= 0, dlg.text)
            verify(dlg.text.indexOf("<img") < 0, dlg.text)
            dlg.close()

            verify(clickScrolledLink(page.updateText, "https://127.0.0.1/notes?a=1&b=2"),
                   "change-log address is no link")
            tryVerify(function() { return openedUrls().length === 1 }, 5000, "link not handed to the desktop")
            compare(openedUrls()[0], "https://127.0.0.1/notes?a=1&b=2")
        }

        // Links from the feed go to the desktop only when they are web addresses.
        function test_feedLinks_data() {
            return [
                { tag: "https", link: "https://127.0.0.1/varnac3.AppImage", opened: true },
                { tag: "http upper case", link: "HTTP://127.0.0.1/notes", opened: true },
                { tag: "file", link: "file:///etc/passwd", opened: false },
                { tag: "javascript", link: "javascript:alert(1)", opened: false },
                { tag: "ftp", link: "ftp://127.0.0.1/varnac3", opened: false },
                { tag: "relative path", link: "/etc/passwd", opened: false },
                { tag: "scheme in the middle", link: "data:text/html,https://127.0.0.1/", opened: false },
            ]
        }

        function test_feedLinks(data) {
            createPage()
            if (!data.opened)
                ignoreWarning(new RegExp("Update link ignored.*"))
            page.updateText.linkActivated(data.link)
            // A known web link afterwards marks that the desktop has been reached.
            var sentinel = "https://127.0.0.1/sentinel"
            page.updateText.linkActivated(sentinel)
            tryVerify(function() { return openedUrls().indexOf(sentinel) >= 0 }, 5000,
                      "the desktop opener was never reached")
            var urls = openedUrls()
            compare(urls.length, data.opened ? 2 : 1, JSON.stringify(urls))
            if (data.opened)
                compare(urls[0].toLowerCase(), data.link.toLowerCase())
        }

        // The first point of `item` where `target` is a link, or null.
        function linkPoint(item, target) {
            for (var y = 1; y < item.height; y += 2) {
                for (var x = 1; x < item.width; x += 4) {
                    if (item.linkAt(x, y) === target)
                        return { x: x, y: y }
                }
            }
            return null
        }

        function barsInSight(view) {
            var shown = []
            for (var i = 0; i < view.children.length; ++i) {
                var c = view.children[i]
                if (c.policy !== undefined && c.orientation !== undefined && c.visible
                        && c.contentItem && c.contentItem.opacity > 0.5)
                    shown.push(c.orientation === Qt.Vertical ? "vertical" : "horizontal")
            }
            return shown
        }

        // At the tab's default size the notice shows its download link and
        // the beginning of the change log; long lines wrap; a scroll bar
        // shows only while there is more below.
        function test_noticeAtDefaultSize_data() {
            var many = []
            for (var i = 1; i <= 30; ++i)
                many.push("Line " + i + " of the changes")
            many.splice(1, 0, "A long line " + new Array(40).join("that goes on and on ") + "end")
            return [
                { tag: "short change log", changelog: ["Fixed the port list", "Faster start"], bars: [] },
                { tag: "long change log", changelog: many, bars: ["vertical"] }
            ]
        }

        function test_noticeAtDefaultSize(data) {
            verify(testHelper.runFromAppImage(true) !== "")
            useFeedServer()
            var link = "https://127.0.0.1/varnac3-3.4.0.AppImage"
            writeFeed([{ version: "3.4.0", changelog: data.changelog, url: link }])
            createPage()
            compare(harness.height, 492)
            tryVerify(function() { return page.updateText.text.indexOf("Check for updates") >= 0 }, 3000)
            verify(clickLink(page.updateText, "upd://check"))
            tryVerify(function() { return page.updateText.text.indexOf("3.4.0") >= 0 }, 12000)
            child("updateDlg").close()
            waitForRendering(harness)

            var view = child("updateView")
            var text = page.updateText
            var at = linkPoint(text, link)
            verify(at !== null, "download link drawn")
            lineMetrics.font = text.font
            var lineHeight = lineMetrics.lineSpacing
            // The link's line, "Changelog:" and the first change in sight.
            var linkInView = text.mapToItem(view, at.x, at.y)
            verify(linkInView.y + 2.5 * lineHeight <= view.height,
                   "link at " + linkInView.y.toFixed(0) + ", lines of " + lineHeight.toFixed(0)
                   + ", area " + view.height.toFixed(0) + " high")
            verify(text.contentWidth <= text.width + 1, "lines wrap: " + text.contentWidth + " in " + text.width)
            verify(view.contentWidth <= view.width + 1, "nothing to the right")
            tryVerify(function() { return barsInSight(view).join(",") === data.bars.join(",") }, 3000,
                      "scroll bars in sight: " + barsInSight(view).join(","))
            wait(300)
            compare(barsInSight(view), data.bars)
        }

        // Built, then resized before it has laid out again, as the window
        // does: no binding of the tab goes round in a loop, the page scrolls
        // with its bar in sight only when too short, the update area keeps
        // its room and the about text wraps within the column.
        function test_resizedWithoutBindingLoop_data() {
            return [
                { tag: "default size", width: 580, height: 492, scrolls: false },
                { tag: "short", width: 580, height: 250, scrolls: true },
                { tag: "tall", width: 580, height: 900, scrolls: false },
                { tag: "wide and short", width: 900, height: 250, scrolls: true },
                { tag: "wide and tall", width: 900, height: 900, scrolls: false }
            ]
        }

        function test_resizedWithoutBindingLoop(data) {
            testHelper.collectWarnings()
            createPage()
            harness.width = data.width
            harness.height = data.height
            waitForRendering(harness)
            var pane = page.pane
            var view = child("updateView")
            tryVerify(function() { return (pane.contentHeight > pane.height) === data.scrolls }, 3000,
                      "content " + pane.contentHeight + " in a view of " + pane.height)
            tryCompare(pane.ScrollBar.vertical, "policy", data.scrolls ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded)
            verify(view.height >= view.Layout.minimumHeight, "update area " + view.height + " high")
            if (!data.scrolls)
                verify(view.height >= view.Layout.minimumHeight + data.height - 492 - 1,
                       "the update area takes the room: " + view.height)
            // The bar, when shown, has room of its own beside the content.
            var bar = pane.ScrollBar.vertical
            fuzzyCompare(view.mapToItem(pane, view.width, 0).x, pane.width - 10 - (data.scrolls ? bar.width : 0), 1)
            fuzzyCompare(page.text1.width, view.width, 1)
            verify(page.text1.contentWidth <= page.text1.width + 1, "about text wraps")
            var loops = testHelper.takeWarnings().filter(function(w) { return w.indexOf("Binding loop") >= 0 })
            compare(loops, [])
        }
    }
}
