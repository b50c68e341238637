import QtQuick 2.10
import QtQuick.Window 2.10
import QtQuick.Controls 2.3
import QtQuick.Layouts 1.3
import QtQuick.Controls.Material 2.3
import LocalFile 1.0
import Settings 1.0
import halberk.qmlsystray 1.0
import Varnac3.Supervision 1.0

ApplicationWindow {
    id: mainwindow
    width: 580
    height: 540
    minimumWidth: 580
    maximumWidth: 580
    // Every tab scrolls below this; shorter would leave hardly a control in sight.
    minimumHeight: 360
    title: qsTr("USB Varnacle v%1").arg(appversion)

    Material.theme: Material.Light
    Material.primary: Material.Indigo
    Material.accent: Material.Indigo
    Material.background: "#fdfdfd"

    // The supervision core (the cycle and the device), made by the program
    // before this window and outliving it; the pages are views of it.
    property Supervisor supervisor: null
    readonly property WatchdogDevice device: supervisor ? supervisor.device : null
    // The Settings tab, built the first time it is shown; null until then.
    readonly property Item page2: settingsTab.item
    // The settings export and import dialogs, built when first needed
    // (settingsFileDialog(), importResultDialog()) and kept; null until then.
    // Qt.labs.platform is loaded with them, not at start.
    property QtObject fileDialog: null
    property QtObject warnCloseDialog: null

    Settings {
        id: settings
        objectName: "settings"
    }

    // The lamp's and the tray's colour follow the exchanges with the device;
    // the lamp goes out half a second after an answer.
    property color lampColor: "#2aff00"
    property bool lampActive: false
    // Given to the tray icon by hand: a binding would come after its "visible".
    property string trayImage: "varnac3.png"
    onTrayImageChanged: trayIcon.iconSource = trayImage

    Connections {
        target: device
        function onKeepAliveStarting() {
            lampColor = "#f8eb2d"
            trayImage = "varnac3_y.png"
            lampActive = true
        }
        function onAcknowledged() {
            lampColor = "#2aff00"
            trayImage = "varnac3_g.png"
        }
        function onAnswerTaken() {
            if (!indicator_timer.running)
                indicator_timer.start()
        }
    }

    Timer {
        id: indicator_timer
        objectName: "indicator_timer"
        interval: 500
        repeat: false
        running: false
        onTriggered: {
            lampActive = false
            trayImage = "varnac3.png"
        }
    }

    readonly property QtObject coreJournal: supervisor ? supervisor.journal : journal

    // Why the journal cannot be opened now; empty when it can.
    function journalUnavailable() {
        if (!coreJournal || !coreJournal.enabled)
            return qsTr("logging is off")
        if (coreJournal.file === "" || !LocalFile.exists(coreJournal.file))
            return qsTr("no journal file yet")
        return ""
    }

    function openJournalFile() {
        if (journalUnavailable() !== "")
            return
        Qt.openUrlExternally(LocalFile.url(coreJournal.file))
    }

    // The tray's entries that depend on the moment, set as its menu opens.
    function updateTrayMenu() {
        var why = journalUnavailable()
        trayIcon.setAction("L", why === "" ? qsTr("View log") : qsTr("View log (%1)").arg(why), why === "")
    }

    // The mark on the tray icon: how the feeding stands, at a glance.
    function trayMark(state) {
        switch (state) {
        case "withheld":
            return "withheld"
        case "suspended":
            return "suspended"
        case "noDevice":
        case "portProblem":
        case "detached":
            return "noDevice"
        default:
            return ""
        }
    }

    // Without a tray the window is the only way to quit (its Quit beside the tabs).
    property bool withoutTray: false

    // From the tray or a second start the window must come back wherever it
    // is: hidden, minimized or under other windows.
    function bringToFront() {
        if (mainwindow.visibility === Window.Minimized)
            mainwindow.showNormal()
        else
            mainwindow.show()
        mainwindow.raise()
        mainwindow.requestActivate()
    }

    QmlSystray {
        id: trayIcon
        objectName: "trayIcon"
        visible: true
        iconSource: "varnac3.png"
        mark: supervisor ? trayMark(supervisor.feedState) : ""
        // The icon's colour in words.
        toolTip: qsTr("USB Varnacle: %1").arg(supervisor ? supervisor.stateText : page1.deviceStatusText)
        Component.onCompleted: {
            addAction(qsTr("Hide"), "hide")
            addAction(qsTr("Show"), "show")
            addSeparator()
            addAction(qsTr("Test Reset"), "T1")
            addAction(qsTr("Test Power"), "T2")
            addSeparator()
            addAction(qsTr("Export Settings"), "ES")
            addAction(qsTr("Import Settings"), "IS")
            addAction(qsTr("View log"), "L")
            addSeparator()
            addAction(qsTr("Firmware Update"), "D")
            addAction(qsTr("About"), "A")
            addAction(qsTr("Quit"), "Q")
            updateTrayMenu()
        }
    }

    Connections {
        target: trayIcon
        function onTriggered(entry) {
            switch (entry) {
            case "hide":
                mainwindow.hide()
                break
            case "show":
                bringToFront()
                break
            case "T1":
                confirmDeviceAction("testReset")
                break
            case "T2":
                confirmDeviceAction("testPower")
                break
            case "ES":
                openSettingsFileDialog(true)
                break
            case "IS":
                openSettingsFileDialog(false)
                break
            case "L":
                openJournalFile()
                break
            case "D":
                confirmDeviceAction("firmwareUpdateMode")
                break
            case "A":
                bringToFront()
                tabBar.currentIndex = 2
                break
            case "Q":
                quitProgram()
                break
            }
        }
        function onMenuAboutToShow() {
            updateTrayMenu()
        }
        function onIconClicked() {
            // A minimized window is "visible" to the toolkit, yet out of sight.
            if (mainwindow.visible && mainwindow.visibility !== Window.Minimized)
                mainwindow.hide()
            else
                bringToFront()
        }
    }

    // A core the window started ends with it, after the user chose what the
    // watchdog is to do; the service's core goes on feeding, which the user
    // is told.
    function quitProgram() {
        if (supervisor && supervisor.attached && !supervisor.startedByWindow) {
            console.log("The service keeps feeding the watchdog; only the window ends")
            trayIcon.notify(qsTr("USB Varnacle"), qsTr("The window is closed; the service varnac3 keeps feeding the watchdog"))
            Qt.quit()
            return
        }
        bringToFront()
        if (!quitDialog)
            quitDialog = quitDialogComponent.createObject(mainwindow.contentItem)
        quitDialog.open()
    }

    // The user's choice at Quit: the watchdog's timer suspended (nothing
    // resets the machine), or left running (it resets it, as it would on a crash).
    function quitWith(leaveArmed) {
        if (supervisor)
            supervisor.quitCore(leaveArmed)
        Qt.quit()
    }

    property Dialog quitDialog: null
    Component {
        id: quitDialogComponent
        Dialog {
            id: quitBox
            objectName: "quitDialog"
            modal: true
            focus: true
            title: qsTr("Quit USB Varnacle")
            x: Math.round((parent.width - width) / 2)
            y: Math.round((parent.height - height) / 3)
            width: Math.min(parent.width - 40, 500)
            contentItem: Label {
                objectName: "quitText"
                wrapMode: Text.WordWrap
                text: qsTr("Nothing feeds the watchdog once the program has ended.") + "\n\n"
                      + (supervisor && supervisor.t1Seconds > 0
                         ? qsTr("Left running, the watchdog resets the machine in about %1 min.")
                               .arg(Math.max(1, Math.round(supervisor.t1Seconds / 60)))
                         : qsTr("Left running, the watchdog resets the machine when its time T1 runs out."))
                Accessible.name: text
            }
            footer: DialogButtonBox {
                Button {
                    objectName: "quitSuspendButton"
                    text: qsTr("Suspend the watchdog and quit")
                    highlighted: true
                    Accessible.name: text
                    onClicked: { quitBox.close(); quitWith(false) }
                }
                Button {
                    objectName: "quitArmedButton"
                    text: qsTr("Quit, leave it running")
                    Accessible.name: text
                    onClicked: { quitBox.close(); quitWith(true) }
                }
                Button {
                    objectName: "quitCancelButton"
                    text: qsTr("Cancel")
                    DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                    Accessible.name: text
                }
            }
        }
    }

    // Actions that reset or power-cycle a machine ask first, naming what
    // follows; without a watchdog the user is told that nothing is sent.
    property Dialog confirmBox: null
    function confirmDeviceAction(action) {
        if (!confirmBox)
            confirmBox = buildFromFile("ConfirmDialog.qml")
        if (!confirmBox)
            return
        var found = device && device.type !== "" && device.state !== "none"
        var texts = deviceActionTexts(action)
        bringToFront()
        if (!found) {
            confirmBox.ask(texts.title, qsTr("No watchdog answers: nothing was sent."), "", null, false)
            return
        }
        confirmBox.ask(texts.title, texts.question, texts.accept, function() { device[action]() }, true)
    }

    function deviceActionTexts(action) {
        switch (action) {
        case "testReset":
            return { title: qsTr("Test Reset"), accept: qsTr("Reset the machine"),
                     question: qsTr("The watchdog resets this machine now. Unsaved work is lost.") }
        case "testPower":
            return { title: qsTr("Test Power"), accept: qsTr("Power-cycle the machine"),
                     question: qsTr("The watchdog switches this machine off and on again now. Unsaved work is lost.") }
        default:
            return { title: qsTr("Firmware Update"), accept: qsTr("Enter firmware update mode"),
                     question: qsTr("The watchdog leaves its normal work and waits for new firmware. Until it is updated or plugged in again it neither watches nor resets this machine.") }
        }
    }

    // Withholding started, the reset-loop guard tripped: said on the desktop
    // while there is still time to act.
    Connections {
        target: supervisor
        function onNotice(title, message) {
            trayIcon.notify(title, message)
        }
    }

    Connections {
        target: appServer
        function onIncomingMessage(msg) {
            console.info("Got message from local socket:", msg)
            if (msg === "show")
                bringToFront()
        }
    }

    // With a tray the window only hides (said once); without one, closing
    // is the way to quit, and asks as Quit asks.
    onClosing: {
        close.accepted = false
        if (trayIcon.available) {
            mainwindow.hide()
            if (settings.read("closeToTrayTold", "false") !== "true") {
                settings.write("closeToTrayTold", "true", "bool")
                trayIcon.notify(qsTr("USB Varnacle"), qsTr("The program keeps running in the system tray and feeding the watchdog."))
            }
        } else {
            quitProgram()
        }
    }

    // An object of a document of the bundle, made as if declared in this
    // window: the same parent, and the window's ids in its reach.
    function buildFromFile(file) {
        var component = Qt.createComponent(file)
        if (component.status !== Component.Ready) {
            console.warn("Cannot build", file + ":", component.errorString())
            return null
        }
        return component.createObject(mainwindow.contentItem)
    }

    function settingsFileDialog() {
        if (!fileDialog)
            fileDialog = buildFromFile("SettingsFileDialog.qml")
        return fileDialog
    }

    function openSettingsFileDialog(exporting) {
        var dialog = settingsFileDialog()
        if (!dialog)
            return
        dialog.ifexport = exporting
        dialog.open()
    }

    function importResultDialog() {
        if (!warnCloseDialog)
            warnCloseDialog = buildFromFile("ImportResultDialog.qml")
        return warnCloseDialog
    }

    // The keyboard focus mark, one for every control: the style only changes
    // a control's shade, too faintly to find. Drawn above everything, within
    // whatever clips the control, and placed anew on every frame so that it
    // follows scrolling.
    Rectangle {
        id: focusFrame
        objectName: "focusFrame"
        parent: mainwindow.overlay
        z: 10000
        color: "transparent"
        border.width: 2
        border.color: "#1a237e"
        radius: 3
        visible: target !== null && target.visible && width > 0 && height > 0
        property Item target: focusTarget(mainwindow.activeFocusItem)

        // The control that shows the mark for the focused item: a part such
        // as a spin box's text stands for its control. A control focused by
        // the pointer (where the style tells) shows none.
        function focusTarget(item) {
            if (!item || item === mainwindow.contentItem || item === mainwindow.contentItem.parent)
                return null
            var owner = item.parent
            if (owner && owner.contentItem === item && owner.focusPolicy !== undefined)
                return owner
            if (item.visualFocus === false)
                return null
            return item
        }

        function place() {
            if (!target)
                return
            var p = target.mapToItem(parent, 0, 0)
            var left = p.x - 3, top = p.y - 3
            var right = p.x + target.width + 3, bottom = p.y + target.height + 3
            for (var a = target.parent; a && a !== parent; a = a.parent) {
                if (!a.clip)
                    continue
                var c = a.mapToItem(parent, 0, 0)
                left = Math.max(left, c.x)
                top = Math.max(top, c.y)
                right = Math.min(right, c.x + a.width)
                bottom = Math.min(bottom, c.y + a.height)
            }
            x = left
            y = top
            width = Math.max(0, right - left)
            height = Math.max(0, bottom - top)
        }

        onTargetChanged: place()
        Connections {
            target: mainwindow
            function onAfterAnimating() { focusFrame.place() }
        }
    }

    // Without a tray the window's own Quit sits at the end of the tab row,
    // taking no height from the pages.
    header: RowLayout {
        spacing: 0
        TabBar {
            id: tabBar
            objectName: "tabBar"
            Layout.fillWidth: true
            // Kept in step with the page stack by handlers on both sides, so that
            // setting either index never breaks the link.
            onCurrentIndexChanged: swipeView.currentIndex = currentIndex
            TabButton {
                text: qsTr("Main")
            }
            TabButton {
                text: qsTr("Settings")
            }
            TabButton {
                text: qsTr("Application")
            }
        }
        ToolButton {
            objectName: "quitButton"
            visible: mainwindow.withoutTray
            Layout.fillHeight: true
            text: qsTr("Quit")
            Accessible.name: qsTr("Quit USB Varnacle")
            onClicked: quitProgram()
        }
    }

    StackLayout {
        id: swipeView
        objectName: "swipeView"
        anchors.fill: parent
        onCurrentIndexChanged: {
            tabBar.currentIndex = currentIndex
            if (currentIndex === 1) {
                // Built here, at once, so that it is there for what follows.
                settingsTab.active = true
                page2.showTab()
            } else if (currentIndex === 2) {
                page3.formActive = true
            }
        }

        Page1 {
            id: page1
            objectName: "page1"
            supervisor: mainwindow.supervisor
            lampColor: mainwindow.lampColor
            lampActive: mainwindow.lampActive
        }
        // Many users never open the Settings tab: it is built on first showing.
        Loader {
            id: settingsTab
            active: false
            sourceComponent: Page2 {
                objectName: "page2"
                device: mainwindow.device
            }
        }
        // Its controls too are built on first showing; what it does from
        // start-up does not wait for them.
        Page3 {
            id: page3
            objectName: "page3"
            supervisor: mainwindow.supervisor
        }
    }

    Component.onCompleted: {
        // 1. Visibility: without a tray the window is the only way in, and out.
        withoutTray = !trayIcon.available
        if (!withoutTray)
            mainwindow.visible = settings.read("visible", "true") === "true"
        else
            mainwindow.visible = true

        // 2.-4. Application tab
        page3.restore()

        // The Main tab, the core and the device restore themselves.
    }
}
