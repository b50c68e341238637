import QtQuick 2.10
import QtTest 1.2
import "../shared"

// The supervision cycle end to end: health checks in front of the keep-alive,
// with the device simulator, real processes and a stand-in ping that answers
// as told (or hands over to the real ping, which the tests point at loopback
// only).
MainWindowTestCase {
    name: "SupervisionCycle"

    property string controlDir: ""
    property string realPs: ""

    function initTestCase() {
        controlDir = testHelper.tempDir() + "/vnc3cycle" + Math.floor(Math.random() * 1e8).toString(36)
        verify(testHelper.writeFile(controlDir + "/ping.mode", "real"))
        var realPing = testHelper.run("sh", ["-c", "command -v ping"]).trim()
        realPs = testHelper.run("sh", ["-c", "command -v ps"]).trim()
        verify(realPs !== "", "ps is installed")
        testHelper.addStandIn("ping",
            "echo \"$*\" >> '" + controlDir + "/ping.calls'\n"
            + "case \"$(cat '" + controlDir + "/ping.mode')\" in\n"
            + "  fail) exit 1 ;;\n"
            + "  ok) exit 0 ;;\n"
            + "esac\n"
            + (realPing !== "" ? "exec '" + realPing + "' \"$@\"\n" : "exit 2\n"))
        testHelper.addStandIn("ps",
            "echo \"$*\" >> '" + controlDir + "/ps.calls'\n"
            + "exec '" + realPs + "' \"$@\"\n")
    }

    function init() {
        testHelper.writeFile(controlDir + "/ping.mode", "real")
        testHelper.writeFile(controlDir + "/ping.calls", "")
        testHelper.writeFile(controlDir + "/ps.calls", "")
    }

    function pingMode(mode) {
        verify(testHelper.writeFile(controlDir + "/ping.mode", mode))
    }

    function calls(tool) {
        return testHelper.readFile(controlDir + "/" + tool + ".calls").split("\n")
            .filter(function(l) { return l !== "" })
    }

    function keepAlives() {
        return devsim.received().filter(function(r) { return r === "~U" || r === "~U~G" }).length
    }

    // Ticks of the supervision timer from now on, and the pings that ended.
    // Both handlers run after the window's own, so by the time a tick or a
    // ping's end is counted here, its keep-alive, if any, has been written.
    function tickCounter() {
        return {
            ticks: record(part("urlmaintimer"), "triggered", function() { return true }),
            pings: record(part("process"), "finished", function() { return true })
        }
    }

    // Waits for `n` more ticks with their checks done, then sends a sentinel
    // through the window: once the device has it, it has everything the ticks
    // wrote before it.
    function waitTicks(counter, n) {
        var target = counter.ticks.length + n
        tryVerify(function() { return counter.ticks.length >= target }, 3500 * n + 2000, n + " ticks")
        if (part("page1").urlCheckBox.checked) {
            tryVerify(function() { return counter.pings.length >= counter.ticks.length }, 5000,
                      "pings of the ticks ended")
        }
        var answers = record(part("serial"), "answerReady", function() { return true })
        var before = count(devsim.received(), "~F")
        win.serialCommand("~F")
        tryVerify(function() { return count(devsim.received(), "~F") > before }, 3000, "sentinel received")
        tryVerify(function() { return answers.length >= 1 }, 3000, "sentinel answered")
    }

    function test_processMonitoring() {
        var proc = startUniqueProcess()
        var died = "Process " + proc.name + " died or is hanging"
        var back = "Process " + proc.name + " is running normally"
        prepareStore({ monitoron: "true", monitor: proc.name, "logging/process": "true" })
        useDevice([])
        openWindow()
        var ticks = tickCounter()
        compare(part("page1").monitorCheckBox.checked, true)
        tryVerify(function() { return keepAlives() >= 2 }, 10000, "keep-alives while the process runs")
        compare(journalCount(died), 0)
        compare(journalCount(back), 0)

        verify(testHelper.kill(proc.pid, 19))
        tryVerify(function() { return journalCount(died) === 1 }, 5000, died)
        compare(win.process_ok, false)
        devsim.clear()
        waitTicks(ticks, 2)
        compare(keepAlives(), 0)
        compare(journalCount(died), 1)

        verify(testHelper.kill(proc.pid, 18))
        tryVerify(function() { return journalCount(back) === 1 }, 5000, back)
        compare(win.process_ok, true)
        tryVerify(function() { return keepAlives() >= 2 }, 8000, "keep-alives again")
        compare(journalCount(back), 1)
        compare(journalCount(died), 1)
    }

    function test_networkMonitoring_data() {
        return [
            { tag: "changes logged", logging: "true" },
            { tag: "logging off", logging: "false" }
        ]
    }

    function test_networkMonitoring(data) {
        var unreachable = "Network address 127.0.0.1 is unreachable"
        var restored = "Network access to 127.0.0.1 restored"
        pingMode("fail")
        prepareStore({ "ping/on": "true", "ping/url": "127.0.0.1", "logging/network": data.logging })
        useDevice([])
        openWindow()
        var ticks = tickCounter()
        compare(part("page1").urlCheckBox.checked, true)

        waitTicks(ticks, 2)
        compare(keepAlives(), 0)
        compare(win.network_ok, false)
        compare(journalCount(unreachable), data.logging === "true" ? 1 : 0)
        verify(calls("ping").length >= 2, calls("ping").join("; "))
        compare(calls("ping")[0], "-n -c 1 -w 1 127.0.0.1")

        pingMode("ok")
        tryVerify(function() { return keepAlives() >= 2 }, 10000, "keep-alives once the address answers")
        compare(win.network_ok, true)
        compare(journalCount(restored), data.logging === "true" ? 1 : 0)
        compare(journalCount(unreachable), data.logging === "true" ? 1 : 0)
    }

    // Ping first; a failed ping ends the tick before the process is looked at,
    // a stopped process after a good ping still withholds the keep-alive.
    function test_checkOrder() {
        var proc = startUniqueProcess()
        testHelper.writeFile(controlDir + "/ps.calls", "")
        pingMode("fail")
        prepareStore({ "ping/on": "true", "ping/url": "127.0.0.1", monitoron: "true", monitor: proc.name,
                       "logging/network": "true", "logging/process": "true" })
        useDevice([])
        openWindow()
        var ticks = tickCounter()
        waitTicks(ticks, 2)
        compare(keepAlives(), 0)
        compare(calls("ps"), [])
        compare(journalCount("Process " + proc.name + " died or is hanging"), 0)

        pingMode("ok")
        tryVerify(function() { return keepAlives() >= 1 }, 8000, "keep-alive with both checks passing")
        verify(calls("ps").length >= 1, "process checked after the ping")
        compare(calls("ps")[0], "-A -o pid=,stat=")

        verify(testHelper.kill(proc.pid, 19))
        tryVerify(function() { return journalCount("Process " + proc.name + " died or is hanging") === 1 }, 5000)
        devsim.clear()
        var pings = calls("ping").length
        waitTicks(ticks, 2)
        compare(keepAlives(), 0)
        verify(calls("ping").length >= pings + 2, "still pinging first")
        verify(testHelper.kill(proc.pid, 18))
    }

    function test_emptyProcessName() {
        prepareStore({})
        useDevice([])
        openWindow()
        var page1 = part("page1")
        page1.monitorField.text = ""
        page1.monitorCheckBox.checked = true
        var ticks = tickCounter()
        devsim.clear()
        waitTicks(ticks, 1)
        compare(keepAlives(), 1)
        compare(calls("ps"), [])
        compare(win.process_ok, true)
    }

    function test_realPingLoopback() {
        var probe = testHelper.run("sh", ["-c", "ping -n -c 1 -w 1 127.0.0.1 >/dev/null 2>&1 && echo answered"])
        if (probe.trim() !== "answered")
            skip("the system ping cannot reach 127.0.0.1 here (no ping or no permission for it)")
        testHelper.writeFile(controlDir + "/ping.calls", "")
        prepareStore({ "ping/on": "true", "ping/url": "127.0.0.1", "logging/network": "true" })
        useDevice([])
        openWindow()
        tryVerify(function() { return keepAlives() >= 1 }, 10000, "keep-alive after a real ping of loopback")
        compare(win.network_ok, true)
        compare(calls("ping")[0], "-n -c 1 -w 1 127.0.0.1")
        compare(journalCount("Network address 127.0.0.1 is unreachable"), 0)
    }
}
