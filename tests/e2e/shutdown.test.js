// The application ends cleanly while pushed messages stream in: SIGTERM in the middle of a
// burst to a logged-in page exits with status 0, every time. Started under nohup, it outlives
// a SIGHUP.
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { spawn } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { demoBundleFor, startApp, startBroker, launchBrowser, openApp, exec } = require("./lib/harness");

const demoBundle = path.join(__dirname, "..", "..", "examples", "demo.app");
const waitMs = 10000;
const rounds = 3;
const burst = 3000;

// One mosquitto_pub sending every line of its input as a message.
function pushBurst(broker, topic, count) {
  const child = spawn("mosquitto_pub", ["-h", broker.host, "-p", String(broker.port), "-q", "1", "-t", topic, "-l"],
                      { stdio: ["pipe", "ignore", "ignore"] });
  const lines = [];
  for (let i = 0; i < count; i += 1) lines.push(JSON.stringify({ content: `burst ${i}`, messageId: `m-${i}` }));
  child.stdin.end(lines.join("\n") + "\n");
  return child;
}

function exited(child) {
  if (child.exitCode !== null || child.signalCode !== null) {
    return Promise.resolve({ code: child.exitCode, signal: child.signalCode });
  }
  return new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));
}

// Whether the process ignores, and whether it catches, each named signal, as its
// /proc/<pid>/status shows them.
function signalHandling(pid, signals) {
  const status = fs.readFileSync(`/proc/${pid}/status`, "utf8");
  const mask = (field) => {
    const match = new RegExp(`^${field}:\\s*([0-9a-f]+)$`, "m").exec(status);
    assert.ok(match, `no ${field} line in the status of process ${pid}\n${status}`);
    return BigInt(`0x${match[1]}`);
  };
  const has = (bits, signal) => ((bits >> BigInt(os.constants.signals[signal] - 1)) & 1n) === 1n;
  const ignored = mask("SigIgn");
  const caught = mask("SigCgt");
  return Object.fromEntries(signals.map((signal) => [signal, { ignored: has(ignored, signal), caught: has(caught, signal) }]));
}

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

test("SIGTERM while a logged-in page receives a burst of pushed messages exits with status 0", async () => {
  for (let round = 1; round <= rounds; round += 1) {
    const broker = await startBroker();
    const demo = demoBundleFor(broker.hostPort);
    const app = await startApp({ bundle: demo.bundle });
    const page = await openApp(browser, app);
    let publisher;
    try {
      await page.evaluate(() => {
        window.pushed = 0;
        window.login = [];
        bridge.exec(() => { window.pushed += 1; }, () => {}, "PushMessage", "setOnMessageArrivedListenerForLogin", []);
        bridge.exec((m) => window.login.push(m), (m) => window.login.push(m), "PushMessage", "loginPushService",
                    ["shutdown-user"]);
      });
      await page.waitForFunction(() => window.login.length > 0, null, { timeout: waitMs });
      assert.deepEqual(await page.evaluate(() => window.login), [{ STATE: "loginSuccess", Exception: "" }]);

      publisher = pushBurst(broker, "TAVIO/demo/USERS/shutdown-user/burst", burst);
      // Mid-stream: some messages have reached the page, and more are on their way.
      await page.waitForFunction(() => window.pushed >= 20, null, { timeout: waitMs });
      const end = exited(app.process);
      app.process.kill("SIGTERM");
      const { code, signal } = await Promise.race([
        end, new Promise((resolve) => setTimeout(() => resolve({ code: "still running", signal: null }), 20000)),
      ]);
      assert.deepEqual({ code, signal }, { code: 0, signal: null },
                       `round ${round}: the application ended badly\n${app.output().split("\n").slice(-30).join("\n")}`);
      assert.ok(app.output().includes("Application: ending"), `round ${round}`);
    } finally {
      if (publisher) publisher.kill("SIGKILL");
      await page.close();
      await app.stop();
      demo.remove();
      await broker.stop();
    }
  }
});

test("started under nohup, the application outlives a SIGHUP, still serves its page, and ends at SIGTERM with status 0",
     async () => {
  const app = await startApp({ bundle: demoBundle, launcher: ["nohup"] });
  try {
    // An open page means the run loop runs, so the exit watcher is in place.
    await (await openApp(browser, app)).close();
    assert.deepEqual(signalHandling(app.process.pid, ["SIGHUP", "SIGTERM"]),
                     { SIGHUP: { ignored: true, caught: false }, SIGTERM: { ignored: false, caught: true } });

    app.process.kill("SIGHUP");
    const page = await openApp(browser, app);
    assert.deepEqual(await exec(page, "SSO", "login", []), { ok: true, message: { user_name: "-1" } });
    await page.close();
    assert.ok(!app.output().includes("Application: ending"), app.output());

    const end = exited(app.process);
    app.process.kill("SIGTERM");
    assert.deepEqual(await end, { code: 0, signal: null }, app.output());
    assert.ok(app.output().includes("Application: ending"), app.output());
  } finally {
    await app.stop();
  }
});
