import QtQuick 2.10
import QtTest 1.2
import QtQuick.Controls 2.3
import Settings 1.0
import "../main/shared/reach.js" as Reach

// The main window with the Russian translation installed: its title and
// tabs, and no text anywhere in its three tabs left in English.
TestCase {
    id: testCase
    name: "RussianWindow"

    property var win: null
    property var feedPid: 0

    Settings {
        id: store
    }

    // English source texts and their Russian translations, read from the
    // translation source.
    function readTranslations() {
        var xml = testHelper.readFile(testHelper.env("VARNAC3_TS_FILE"))
        verify(xml.length > 0, "translation source readable")
        function unescape(s) {
            return s.replace(/&lt;/g, "<").replace(/&gt;/g, ">").replace(/&apos;/g, "'")
                    .replace(/&quot;/g, "\"").replace(/&amp;/g, "&")
        }
        var entries = []
        var re = /<source>([\s\S]*?)<\/source>\s*<translation[^>]*>([\s\S]*?)<\/translation>/g
        var m
        while ((m = re.exec(xml)) !== null)
            entries.push({ source: unescape(m[1]), translation: unescape(m[2]) })
        verify(entries.length > 0, "translation source has entries")
        return entries
    }

    // An English text found inside a shown text, as a whole phrase; its
    // placeholders stand for anything.
    function englishPattern(source) {
        var escaped = source.replace(/[.*+?^${}()|[\]\\\/]/g, "\\$&").replace(/%\d/g, "[\\s\\S]*?")
        return new RegExp("(^|[^A-Za-z0-9])" + escaped + "($|[^A-Za-z0-9])")
    }

    // Every text an object and everything below it shows: texts, titles,
    // combo box items and tool tips, on every tab whether shown or not.
    function shownTexts(root) {
        var found = []
        var seen = []
        function add(owner, what, value) {
            if (typeof value === "string" && value !== "")
                found.push({ where: (owner.objectName || String(owner)) + "." + what, text: value })
        }
        function walk(obj) {
            if (!obj || seen.indexOf(obj) >= 0)
                return
            seen.push(obj)
            var props = ["text", "title", "displayText", "placeholderText"]
            for (var i = 0; i < props.length; ++i) {
                if (props[i] in obj)
                    add(obj, props[i], obj[props[i]])
            }
            if ("model" in obj && Array.isArray(obj.model)) {
                for (var j = 0; j < obj.model.length; ++j)
                    add(obj, "model[" + j + "]", obj.model[j])
            }
            // Tool tips belong to controls; asking any other object for one attaches it there.
            if ("hovered" in obj && obj.parent && obj.ToolTip !== undefined)
                add(obj, "ToolTip.text", obj.ToolTip.text)
            var lists = ["data", "contentData", "children"]
            for (var k = 0; k < lists.length; ++k) {
                var list = obj[lists[k]]
                if (list && list.length !== undefined) {
                    for (var n = 0; n < list.length; ++n)
                        walk(list[n])
                }
            }
            if (obj.contentItem)
                walk(obj.contentItem)
        }
        walk(root)
        return found
    }

    function initTestCase() {
        testHelper.clearSettings()
        store.write("logging/enable", "true", "bool")
        // The update check stays on this machine: a feed on 127.0.0.1 that
        // offers an update when asked, and is not asked unless a user does.
        var feedDir = testHelper.tempDir() + "/feed-" + Date.now()
        var portFile = feedDir + "/port"
        verify(testHelper.writeFile(feedDir + "/appcast.json", JSON.stringify(
            [{ version: "9.1.0", changelog: ["Faster start"], url: "https://127.0.0.1/varnac3-9.1.0.AppImage" }])))
        var script = Qt.resolvedUrl("../page3/feedserver.py").toString().replace(/^file:\/\//, "")
        feedPid = testHelper.startDetached("python3", [script, feedDir, portFile])
        verify(feedPid > 0, "python3 serves the update feed on 127.0.0.1")
        tryVerify(function() { return testHelper.readFile(portFile) !== "" }, 10000, "feed server port")
        store.write("Update/URL", "http://127.0.0.1:" + testHelper.readFile(portFile).trim() + "/appcast.json")
        store.write("Updates/LastCheck", Qt.formatDateTime(new Date(), "yyyy.MM.dd hh:mm:ss"))
        testHelper.unsetEnv("VARNAC3_EXTRA_PORTS")
        testJournal.setPaused(false)

        var component = Qt.createComponent("qrc:/main.qml")
        compare(component.status, Component.Ready, component.errorString())
        win = component.createObject(null, { supervisor: testHelper.startSupervisor() })
        verify(win !== null, "main window created")
    }

    function cleanupTestCase() {
        if (win) {
            var supervisor = win.supervisor
            win.destroy()
            win = null
            testHelper.endSupervisor(supervisor)
        }
        if (feedPid > 0)
            testHelper.kill(feedPid, 9)
        wait(50)
    }

    function test_titleAndTabs() {
        compare(win.title, "USB Varnacle, версия " + appversion)
        var tabBar = findChild(win, "tabBar")
        verify(tabBar !== null, "tab bar")
        compare(tabBar.count, 3)
        var names = []
        for (var i = 0; i < tabBar.count; ++i)
            names.push(tabBar.itemAt(i).text)
        compare(names, ["Основное", "Настройки", "Приложение"])
    }

    function test_nothingLeftInEnglish() {
        var entries = readTranslations()
        // The Settings and Application tabs and the two dialogs are built
        // when first opened.
        var tabBar = findChild(win, "tabBar")
        tabBar.currentIndex = 1
        tabBar.currentIndex = 2
        tabBar.currentIndex = 0
        var texts = shownTexts(win)
        // The dialogs, once opened, are not among their page's declared parts:
        // their own texts are walked from them.
        var page1 = findChild(win, "page1")
        page1.processListTool.clicked()
        page1.selectProcessDialog.close()
        var page3 = findChild(win, "page3")
        page3.logSetupText.linkActivated("cfg://logging")
        var logSetup = findChild(win, "logSetupDialog")
        logSetup.close()
        texts = texts.concat(shownTexts(page1.selectProcessDialog), shownTexts(logSetup))
        // So are the dialogs and menus of the platform's own look, each
        // opened as a user does.
        tryCompare(page1.selectProcessDialog, "visible", false)
        tryCompare(logSetup, "visible", false)
        page1.monitorCheckBox.checked = true
        mouseClick(page1.monitorField, 10, 10, Qt.RightButton)
        tryVerify(function() { return page1.monitorContextMenu !== null }, 5000, "field menu")
        page1.monitorContextMenu.close()
        page1.monitorCheckBox.checked = false
        findChild(win, "trayIcon").triggered("IS")
        var fileDialog = findChild(win, "fileDialog")
        fileDialog.currentFile = "file://" + testHelper.tempDir() + "/vnc3absent.ini"
        fileDialog.accept()
        var importResult = findChild(win, "warnCloseDialog")
        importResult.close()
        var saved = testJournal.file
        testJournal.file = testHelper.tempDir() + "/vnc3absent.log"
        page3.logViewText.linkActivated("cfg://logview")
        testJournal.file = saved
        var noLog = findChild(win, "noLogDlg")
        noLog.close()
        // Installed, the notice tells where the new version comes from; run
        // from an AppImage, the program asks whether to update itself.
        page3.updateText.linkActivated("upd://check")
        tryVerify(function() { return page3.updateText.text.indexOf("9.1.0") >= 0 }, 12000, "update notice")
        var installedNotice = page3.updateText.text
        compare(findChild(win, "updateDlg"), null, "self-update offered to an installed program")
        testHelper.runFromAppImage(true)
        page3.updateText.linkActivated("upd://check")
        tryVerify(function() { return findChild(win, "updateDlg") !== null }, 12000, "update question")
        testHelper.runFromAppImage(false)
        var update = findChild(win, "updateDlg")
        update.close()
        texts = texts.concat(shownTexts(page1.monitorContextMenu), shownTexts(fileDialog),
                             shownTexts(importResult), shownTexts(noLog), shownTexts(update))
        // Every tab and dialog was reached.
        var shown = texts.map(function(t) { return t.text })
        var samples = ["Поиск", "Прочитать", "Автозапуск", "Выбор процесса", "Настройка журнала",
                       "Вы&резать", "Импорт настроек", "Не удалось импортировать настройки",
                       "Файл журнала не найден!"]
        for (var s = 0; s < samples.length; ++s)
            verify(shown.indexOf(samples[s]) >= 0, samples[s] + " among " + shown.length + " texts")
        verify(update.text.indexOf("Обновить до версии 9.1.0?") >= 0, update.text)
        verify(installedNotice.indexOf("Эта копия не обновляет себя сама: новую версию установит менеджер пакетов") >= 0,
               installedNotice)
        // A whole translation may keep a word that is also a text of its own
        // ("Канал IN" names the IN channel).
        var translations = entries.map(function(e) { return e.translation })
        var english = []
        for (var i = 0; i < entries.length; ++i) {
            if (entries[i].translation === entries[i].source)
                continue
            var pattern = englishPattern(entries[i].source)
            for (var j = 0; j < texts.length; ++j) {
                if (translations.indexOf(texts[j].text) >= 0)
                    continue
                if (pattern.test(texts[j].text))
                    english.push(texts[j].where + ": \"" + texts[j].text + "\" holds \"" + entries[i].source + "\"")
            }
        }
        compare(english, [])
    }

    function test_journalLineFromTheWindow() {
        // Without a watchdog the window records that at once.
        if (win.device.ports.length > 0)
            skip("a watchdog port is present on this machine")
        tryVerify(function() {
            return testHelper.readFile(testJournal.file).indexOf("Подключённые сторожевые таймеры не обнаружены") >= 0
        }, 5000, "the window's journal line in Russian")
    }

    function test_controlsReachable_data() {
        return [
            { tag: "minimum height", height: 0 },
            { tag: "default height", height: 540 }
        ]
    }

    // The longer Russian texts too: every control is reachable and every
    // drop-down entry shows uncut, at the smallest height as at the default.
    function test_controlsReachable(data) {
        win.height = data.height > 0 ? data.height : win.minimumHeight
        findChild(win, "tabBar").currentIndex = 2
        tryVerify(function() { return findChild(win, "page3").updateText.text !== "" }, 3000)
        compare(Reach.windowProblems(win, testCase), [])
    }

    // The timing diagram's words are part of the picture: the Russian
    // window shows the picture drawn with Russian words.
    function test_diagramInRussian() {
        findChild(win, "tabBar").currentIndex = 1
        var diagram = findChild(win, "page2").diagram
        verify(diagram, "diagram")
        tryVerify(function() { return diagram.status === Image.Ready }, 5000, "diagram loaded")
        verify(/pro_eng_diag_ru\.png$/.test(String(diagram.source)), String(diagram.source))
    }

    // The longer Russian words never push a group of the Settings tab past
    // the page's edge or under its scroll bar.
    function test_settingsGroupsInsidePage_data() {
        return [
            { tag: "Advanced", control: "p6Box" },
            { tag: "Extended", control: "p8Box" },
            { tag: "temperature", control: "p10spinBox" }
        ]
    }

    function test_settingsGroupsInsidePage(data) {
        findChild(win, "tabBar").currentIndex = 1
        var page = findChild(win, "page2")
        waitForRendering(page)
        var group = page[data.control]
        while (group && group.label === undefined)
            group = group.parent
        verify(group, "the group around " + data.control)
        var bar = page.pane.ScrollBar.vertical
        var limit = page.pane.width - (bar && bar.visible ? bar.width : 0)
        var left = group.mapToItem(page.pane, 0, 0).x
        verify(left >= 0, "left edge " + left)
        verify(left + group.width <= limit, "right edge " + (left + group.width) + " beyond " + limit)
    }

    // The wording a native reader settled on, as the controls show it.
    function test_wording_data() {
        return [
            { tag: "channel switch", page: "page1", control: "ch1Switch", text: "Кан. 1 разомкнут" },
            { tag: "power-cycle button", page: "page1", control: "remote_btn_m2", text: "Сброс по питанию" },
            { tag: "output modes", page: "page2", control: "p6Box", entries: [3, 4],
              texts: ["ВЫХОД РАЗОМКНУТ", "ВЫХОД ЗАМКНУТ"] },
            { tag: "languages in themselves", page: "page3", control: "langCombo", entries: [0, 1],
              texts: ["English", "Русский"] },
            { tag: "autostart at log-in", page: "page3", control: "autostartSwitch",
              toolTip: "Включено: запускать приложение автоматически при входе в систему" }
        ]
    }

    function test_wording(data) {
        if (data.page === "page2")
            findChild(win, "tabBar").currentIndex = 1
        else if (data.page === "page3")
            findChild(win, "tabBar").currentIndex = 2
        var c = findChild(win, data.page)[data.control]
        verify(c, data.control)
        if (data.text !== undefined)
            compare(c.text, data.text)
        if (data.entries !== undefined)
            compare(data.entries.map(function(i) { return c.textAt(i) }), data.texts)
        if (data.toolTip !== undefined)
            compare(c.ToolTip.text, data.toolTip)
    }
}
