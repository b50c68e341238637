import QtQuick 2.10
import QtQuick.Controls 2.3
import QtQuick.Layouts 1.3
import Updater 1.0
import Settings 1.0
import AutoStarter 1.0
import LocalFile 1.0
import Varnac3.Supervision 1.0

// What the Application tab does from start-up (update check, stored
// switches and their effects) lives here; its controls are built the first
// time the tab is shown, and follow the state kept here.
Item {
    id: page3form

    // The switches' states. Set at start from the settings; their effects
    // follow each change, whether the controls exist or not.
    property bool hideOnStart: false
    property bool autostartOn: false
    property bool softwareOn: false
    property bool legacyOn: false
    // The core's view, which keeps compatibility mode and the journal.
    property Supervisor supervisor: null
    readonly property QtObject coreJournal: supervisor ? supervisor.journal : journal
    // The core's bounds of the journal's size and count; empty until attached.
    readonly property var bounds: supervisor ? supervisor.bounds : ({})
    property bool loggingOn: false
    // The update area and the warning beside the language selector.
    property string updateNotice: ""
    property int updateAlignment: Text.AlignLeft
    // A check the user asked for whose outcome is not shown yet.
    property bool manualCheckPending: false
    property string warningText: ""
    property color warningColor: "transparent"

    // What the tab keeps and reads: its own, not the window's.
    Settings {
        id: settings
    }

    AutoStarter {
        id: astarter
        objectName: "astarter"
    }
    property alias starter: astarter

    // The stored switches, once at start.
    function restore() {
        hideOnStart = settings.read("visible", "true") !== "true"
        astarter.checkAutostart()
        autostartOn = astarter.autostartSet()
        softwareOn = settings.read("softgl", "false") === "true"
        legacyOn = supervisor ? supervisor.device.legacy : false
        loggingOn = coreJournal.enabled
    }

    // Builds the controls; once built they stay.
    property bool formActive: false
    readonly property Item form: formLoader.item

    readonly property Item hideSwitch: form ? form.hideSwitch : null
    readonly property Item autostartSwitch: form ? form.autostartSwitch : null
    readonly property Item softwareSwitch: form ? form.softwareSwitch : null
    readonly property Item text1: form ? form.text1 : null
    readonly property Item updateText: form ? form.updateText : null
    readonly property Item legacySwitch: form ? form.legacySwitch : null
    readonly property Item logSwitch: form ? form.logSwitch : null
    readonly property Item logSetupText: form ? form.logSetupText : null
    readonly property Item logViewText: form ? form.logViewText : null
    readonly property Item langCombo: form ? form.langCombo : null
    readonly property Item langWarn: form ? form.langWarn : null
    readonly property Item pane: form ? form.pane : null

    readonly property string linkStyle: "text-decoration: none; color: blue;"
    // The logging set-up, once it has been opened; null until then.
    property Dialog logSetupDialog: null
    // The update question and the missing journal note, built when first
    // needed (updateDialog(), noLogDialog()) and kept; null until then.
    // Qt.labs.platform is loaded with them, not at start.
    property QtObject updateDlg: null
    property QtObject noLogDlg: null

    function checkLinkParagraph() {
        return "<p style=\"text-align:center\">&nbsp;<a style=\"" + linkStyle
                + "\" href=\"upd://check\">" + qsTr("Check for updates") + "</a></p>"
    }

    function boolText(on) {
        return on ? "true" : "false"
    }

    // Stored numbers may have been edited by hand; fall back to the default
    // rather than feeding NaN to a spin box.
    function storedNumber(key, fallback) {
        var n = parseInt(settings.read(key, String(fallback)), 10)
        return isNaN(n) ? fallback : n
    }

    // Links in the update area come from the feed: only web addresses go to
    // the desktop, anything else (file:, javascript:, custom schemes) is dropped.
    function openFeedLink(link) {
        if (/^https?:\/\//i.test(link)) {
            Qt.openUrlExternally(link)
        } else {
            console.warn("Update link ignored, not an http(s) address:", link)
        }
    }

    // The feed's texts go into rich text: their markup is shown, not obeyed.
    function htmlEscaped(text) {
        return String(text).replace(/&/g, "&amp;").replace(/</g, "&lt;")
                .replace(/>/g, "&gt;").replace(/"/g, "&quot;")
    }

    function openJournalFile() {
        var path = coreJournal.file
        if (path !== "" && LocalFile.exists(path)) {
            Qt.openUrlExternally(LocalFile.url(path))
        } else if (noLogDialog()) {
            noLogDlg.open()
        }
    }

    // The change log comes preformatted; its long lines wrap at the area's
    // edge instead of running off to the right.
    function wrapPreformatted(markup) {
        return String(markup).replace(/<pre>/gi, "<pre style=\"white-space: pre-wrap\">")
    }

    function showWarning(text) {
        warningColor = "red"
        warningText = text
    }

    Updater {
        id: updater
        objectName: "updater"

        // Only a program that runs from an AppImage updates itself; any
        // other copy is told where the new version comes from instead.
        onNewVersion: {
            manualCheckPending = false
            noUpdTimer.stop()
            chkUpdTimer.stop()
            updateAlignment = Text.AlignLeft
            updateNotice = "<p style=\"text-align:center\">"
                    + qsTr("An update to <b>version %1</b> is available").arg(htmlEscaped(version))
                    + "</p>"
                    + (selfUpdate ? "" : "<p style=\"text-align:center\">"
                       + qsTr("This copy does not update itself: your package manager or the download link brings the new version.")
                       + "</p>")
                    + wrapPreformatted(changelog)
            if (selfUpdate && Qt.platform.os === "linux" && updateDialog()) {
                updateDlg.version = version
                updateDlg.open()
            }
        }
    }

    // Only a check the user asked for answers that it failed; a failed
    // automatic check at start says nothing, as before.
    Connections {
        target: updater
        function onCheckFailed() {
            if (!manualCheckPending)
                return
            manualCheckPending = false
            noUpdTimer.stop()
            updateAlignment = Text.AlignHCenter
            updateNotice = "<p style=\"text-align:center\">"
                    + qsTr("The update feed could not be reached: whether a newer version exists is unknown.")
                    + "</p>" + checkLinkParagraph()
        }
    }

    Timer {
        id: chkUpdTimer
        objectName: "chkUpdTimer"
        interval: 500
        repeat: false
        onTriggered: {
            updateAlignment = Text.AlignHCenter
            updateNotice = checkLinkParagraph()
        }
    }

    Timer {
        id: noUpdTimer
        objectName: "noUpdTimer"
        interval: 2000
        repeat: false
        onTriggered: {
            updateAlignment = Text.AlignHCenter
            updateNotice = "<p style=\"text-align:center\">" + qsTr("No updates available")
                    + "</p>" + checkLinkParagraph()
        }
    }

    // An object of a document of the bundle, made as if declared in this
    // tab: the same parent, and the tab's ids in its reach.
    function buildFromFile(file) {
        var component = Qt.createComponent(file)
        if (component.status !== Component.Ready) {
            console.warn("Cannot build", file + ":", component.errorString())
            return null
        }
        return component.createObject(page3form)
    }

    function updateDialog() {
        if (!updateDlg)
            updateDlg = buildFromFile("UpdateDialog.qml")
        return updateDlg
    }

    function noLogDialog() {
        if (!noLogDlg)
            noLogDlg = buildFromFile("NoLogDialog.qml")
        return noLogDlg
    }

    // Built when first opened and kept: most runs never open it.
    Component {
        id: logSetupComponent

        Dialog {
            id: logSetupDialog
            objectName: "logSetupDialog"
            title: qsTr("Setup Logging")
            modal: true
            standardButtons: Dialog.Ok | Dialog.Cancel
            x: Math.round((page3form.width - width) / 2)
            y: Math.round((page3form.height - height) / 2)

            GridLayout {
                columns: 2
                anchors.rightMargin: 10
                anchors.fill: parent

                Label {
                    id: logSizeLabel
                    text: qsTr("Maximum Size (Mb):")
                }
                SpinBox {
                    id: logSizeBox
                    objectName: "logSizeBox"
                    from: bounds["logging.size"] ? bounds["logging.size"].min : 1
                    to: bounds["logging.size"] ? bounds["logging.size"].max : 1024
                    editable: true
                    value: 64
                    Accessible.name: logSizeLabel.text.replace(/[:\s]+$/, "")
                    // The names assistive technology reads the range by.
                    readonly property int minimumValue: from
                    readonly property int maximumValue: to
                }
                Label {
                    id: logCountLabel
                    text: qsTr("Old files:")
                }
                SpinBox {
                    id: logCountBox
                    objectName: "logCountBox"
                    from: bounds["logging.count"] ? bounds["logging.count"].min : 1
                    to: bounds["logging.count"] ? bounds["logging.count"].max : 16
                    editable: true
                    value: 3
                    Accessible.name: logCountLabel.text.replace(/[:\s]+$/, "")
                    readonly property int minimumValue: from
                    readonly property int maximumValue: to
                }
                Switch {
                    id: logNetworkSwitch
                    objectName: "logNetworkSwitch"
                    text: qsTr("Network state")
                }
                Switch {
                    id: logProcessSwitch
                    objectName: "logProcessSwitch"
                    text: qsTr("Process state")
                }
            }

            // Loaded once per run, when first opened; Cancel leaves the fields
            // as typed on purpose.
            Component.onCompleted: {
                logSizeBox.value = coreJournal.sizeMB
                logCountBox.value = coreJournal.backupCount
                logNetworkSwitch.checked = coreJournal.logNetwork
                logProcessSwitch.checked = coreJournal.logProcess
            }

            onAccepted: {
                // The core keeps them and applies them to its journal.
                coreJournal.configure(logSizeBox.value, logCountBox.value,
                                  logNetworkSwitch.checked, logProcessSwitch.checked)
            }
        }
    }

    function openLogSetup() {
        if (!logSetupDialog)
            logSetupDialog = logSetupComponent.createObject(page3form)
        logSetupDialog.open()
    }

    onHideOnStartChanged: settings.write("visible", boolText(!hideOnStart), "bool")

    onAutostartOnChanged: astarter.setAutostart(autostartOn)

    onSoftwareOnChanged: {
        settings.write("softgl", boolText(softwareOn), "bool")
        var inUse = software_rendering === true || software_rendering === "true"
        if (softwareOn !== inUse)
            showWarning(qsTr("Restart the app to change rendering method"))
        else
            warningText = ""
    }

    onLegacyOnChanged: if (supervisor && supervisor.device.legacy !== legacyOn) supervisor.device.legacy = legacyOn

    onLoggingOnChanged: if (coreJournal.enabled !== loggingOn) coreJournal.enabled = loggingOn

    function followLink(link) {
        if (link.indexOf("upd://") === 0) {
            manualCheckPending = true
            updater.checkUpdate()
            noUpdTimer.start()
        } else {
            openFeedLink(link)
        }
    }

    function chooseLanguage(index) {
        settings.write(lang_key, index === 1 ? "ru" : "en", "string")
        if ((lang_current === "en" && index === 1) || (lang_current === "ru" && index === 0))
            showWarning(qsTr("Restart the app to change language"))
        else
            warningText = ""
    }

    Loader {
        id: formLoader
        anchors.fill: parent
        active: page3form.formActive
        sourceComponent: Page3Form {
            id: tabForm

            // The state shown, and the user's changes taken back into it.
            Binding { target: tabForm.hideSwitch; property: "checked"; value: page3form.hideOnStart }
            Binding { target: tabForm.autostartSwitch; property: "checked"; value: page3form.autostartOn }
            Binding { target: tabForm.softwareSwitch; property: "checked"; value: page3form.softwareOn }
            Binding { target: tabForm.legacySwitch; property: "checked"; value: page3form.legacyOn }
            Binding { target: tabForm.logSwitch; property: "checked"; value: page3form.loggingOn }
            Binding { target: tabForm.updateText; property: "text"; value: page3form.updateNotice }
            Binding { target: tabForm.updateText; property: "horizontalAlignment"; value: page3form.updateAlignment }
            Binding { target: tabForm.langWarn; property: "text"; value: page3form.warningText }
            Binding { target: tabForm.langWarn; property: "color"; value: page3form.warningColor }

            Connections {
                target: tabForm.hideSwitch
                function onCheckedChanged() { page3form.hideOnStart = tabForm.hideSwitch.checked }
            }
            Connections {
                target: tabForm.autostartSwitch
                function onCheckedChanged() { page3form.autostartOn = tabForm.autostartSwitch.checked }
            }
            Connections {
                target: tabForm.softwareSwitch
                function onCheckedChanged() { page3form.softwareOn = tabForm.softwareSwitch.checked }
            }
            Connections {
                target: tabForm.legacySwitch
                function onCheckedChanged() { page3form.legacyOn = tabForm.legacySwitch.checked }
            }
            Connections {
                target: tabForm.logSwitch
                function onCheckedChanged() { page3form.loggingOn = tabForm.logSwitch.checked }
            }
            Connections {
                target: tabForm.updateText
                function onTextChanged() { page3form.updateNotice = tabForm.updateText.text }
            }
            Connections {
                target: tabForm.langWarn
                function onTextChanged() { page3form.warningText = tabForm.langWarn.text }
            }

            Connections {
                target: tabForm.logSetupText
                function onLinkActivated(link) {
                    if (link === "cfg://logging")
                        page3form.openLogSetup()
                    else
                        console.warn("LogSetupText invalid link", link)
                }
            }

            Connections {
                target: tabForm.logViewText
                function onLinkActivated(link) {
                    if (link === "cfg://logview")
                        page3form.openJournalFile()
                }
            }

            Connections {
                target: tabForm.updateText
                function onLinkActivated(link) { page3form.followLink(link) }
            }

            Connections {
                target: tabForm.langCombo
                function onActivated(index) { page3form.chooseLanguage(index) }
            }

            Component.onCompleted: {
                langCombo.currentIndex = lang_current === "ru" ? 1 : 0
                text1.text = qsTr("<br><h3>USB Varnacle v%1 (%2)</h3><br><br>Halberk<br>support@varnac3.example<br>2026")
                        .arg(appversion).arg(__DATE__)
                // Why lines are being lost, under the link, while they are.
                logSetupText.text = Qt.binding(function() {
                    var line = "\u2192&nbsp;<a style=\"" + page3form.linkStyle + "\" href=\"cfg://logging\">"
                            + qsTr("Configure") + "</a>"
                    if (coreJournal.problem !== "")
                        line += "<br><span style=\"color: red;\">" + page3form.htmlEscaped(coreJournal.problem) + "</span>"
                    return line
                })
                logViewText.text = "\u2192&nbsp;<a style=\"" + page3form.linkStyle + "\" href=\"cfg://logview\">"
                        + qsTr("Open") + "</a>"
            }
        }
    }

    Component.onCompleted: chkUpdTimer.start()
}
