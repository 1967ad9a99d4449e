// A page that reaches the application through a slow link: Chromium resolves the page's host
// name to another loopback address, where a proxy passes the application's bytes on slowly,
// as a loaded or low-end device takes them.
"use strict";

const { test } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { demoBundleFor, startApp, startBroker, launchBrowser, openApp, exec, tempDir, removeDir } = require("./lib/harness");
const { publishFile, until, wirePeer } = require("./lib/mqtt-peer");
const { startSlowLink } = require("./lib/slow-link");

const MiB = 1024 * 1024;

// Sizes and rate keep the test short while the page stays more than 16 MiB behind for longer
// than a minute, the time in which a connection whose pings go unanswered is ended, and its
// calls go out while it is. A minute after the page's last command before that, sent once
// big-1 has reached the application, about 23.5 MiB have reached the page and the
// application's socket holds 3-4 MiB more: big-1 has all been handed to the socket, but has
// not all reached the page.
const bytesPerSecond = 400 * 1024;
const pushes = [["big-1", 25 * MiB], ["big-2", 6 * MiB], ["big-3", 17 * MiB]];

test("a page behind a slow link hears large pushes and a small one once each, in order, and its calls are answered",
     async (t) => {
  const broker = await startBroker();
  const demo = demoBundleFor(broker.hostPort);
  const app = await startApp({ bundle: demo.bundle });
  const link = await startSlowLink({ port: app.port, bytesPerSecond });
  const browser = await launchBrowser({ args: [`--host-resolver-rules=MAP *.localhost ${link.host}`] });
  const peer = await wirePeer(broker, ["TAVIO/CONFIRM", "e2e/last-command"]);
  const files = tempDir("payloads");
  const started = Date.now();
  try {
    const topic = "TAVIO/demo/USERS/e2e-link/news";
    const payloads = [...pushes, ["marker", 0]].map(([id, size]) => {
      const head = `{"messageId":"${id}","content":"`;
      const text = size ? head + "x".repeat(size - head.length - 2) + '"}' : `${head}done"}`;
      const file = path.join(files, id);
      fs.writeFileSync(file, text);
      return { id, file, size: text.length };
    });

    const page = await openApp(browser, app);
    assert.ok(link.bytesToBrowser() > 0, "the page came through the slow link");
    await page.evaluate(() => {
      window.heard = [];
      // The message id of each, without handing large texts back to the test.
      bridge.exec((m) => window.heard.push([m.payload.length, /"messageId":"([^"]*)"/.exec(m.payload.slice(0, 64))[1]]),
                  null, "PushMessage", "setOnMessageArrivedListenerForLogin", []);
    });
    const login = await exec(page, "PushMessage", "loginPushService", ["e2e-link"]);
    assert.equal(login.message.STATE, "loginSuccess");

    const receipts = () => peer.messages.filter(({ topic }) => topic === "TAVIO/CONFIRM")
      .map(({ text }) => JSON.parse(text).messageId);
    publishFile(broker, topic, payloads[0].file);
    await until(() => receipts().includes("big-1"), "the receipt of big-1", 60000);
    // The page's last command before it falls behind, sent once big-1 is on its way: it is
    // read when its message reaches the broker.
    await page.evaluate(() => bridge.exec(null, null, "PushMessage", "sendInfo", [
      { destinationName: "e2e/last-command", payload: "-", qos: 0, retained: false, duplicate: false }, {}]));
    await peer.waitFor("e2e/last-command");
    const lastCommand = Date.now();
    for (const { file } of payloads.slice(1, -1)) publishFile(broker, topic, file);
    await until(() => receipts().includes("big-3"), "the receipt of big-3", 60000);
    t.diagnostic(`big-3 reached the application ${((Date.now() - lastCommand) / 1000).toFixed(1)} s after the page's last command`);

    // The page's calls go out 5, 6 and 7 s after the large pushes, while they come in.
    await page.evaluate(() => {
      window.answered = [];
      for (const [n, delay] of [[1, 5000], [2, 6000], [3, 7000]]) {
        setTimeout(() => bridge.exec((m) => window.answered.push([n, m]), (m) => window.answered.push([n, "failed", m]),
                                     "SSO", "login", []), delay);
      }
    });
    publishFile(broker, topic, payloads.at(-1).file);
    await until(() => receipts().includes("marker"), "the receipt of the marker");
    assert.deepEqual(receipts(), payloads.map(({ id }) => id));
    await page.waitForFunction(() => window.heard.some(([, id]) => id === "marker"), null, { timeout: 240000 });
    t.diagnostic(`the marker came ${((Date.now() - lastCommand) / 1000).toFixed(1)} s after the page's last command`);
    // Answers come in order: once a later call is answered, the earlier ones are too.
    assert.deepEqual(await exec(page, "SSO", "login", []), { ok: true, message: { user_name: "-1" } });
    const heard = await page.evaluate(() => window.heard);
    const answered = await page.evaluate(() => window.answered);
    t.diagnostic(`heard ${JSON.stringify(heard.map(([, id]) => id))}, answered ${JSON.stringify(answered.map(([n]) => n))}`);
    t.diagnostic(app.output().split("\n").filter((line) => line.includes(" Bridge: ")).join("\n") || "no bridge line");
    assert.deepEqual(heard, payloads.map(({ id, size }) => [size, id]));
    assert.deepEqual(answered, [1, 2, 3].map((n) => [n, { user_name: "-1" }]));
  } finally {
    t.diagnostic(`${((Date.now() - started) / 1000).toFixed(1)} s in all, ${link.bytesToBrowser()} bytes through the link`);
    peer.stop();
    removeDir(files);
    await browser.close();
    await link.close();
    await app.stop();
    demo.remove();
    await broker.stop();
  }
});
