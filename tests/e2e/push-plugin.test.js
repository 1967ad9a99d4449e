// The push-message plug-in in a real page: the push login, pushed messages with their
// notification, sound, vibration and receipt, the logout, and the page's own MQTT clients,
// all against a private mosquitto with an independent peer on the wire.
"use strict";

const { test, describe, before, after } = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const fs = require("node:fs");
const { demoBundleFor, startApp, startBroker, launchBrowser, openApp, exec, tempDir, removeDir } = require("./lib/harness");
const { publish, publishFile, until, wirePeer, waitMs } = require("./lib/mqtt-peer");

const demoBundle = path.join(__dirname, "..", "..", "examples", "demo.app");

// Starts a PushMessage action whose every callback call is recorded under name.
function start(page, name, action, args) {
  return page.evaluate(([name, action, args]) => {
    window.e2eCalls = window.e2eCalls || {};
    const calls = (window.e2eCalls[name] = []);
    bridge.exec((m) => calls.push({ ok: true, message: m }), (m) => calls.push({ ok: false, message: m }),
                "PushMessage", action, args);
  }, [name, action, args]);
}

function calls(page, name) {
  return page.evaluate((name) => (window.e2eCalls && window.e2eCalls[name]) || [], name);
}

async function waitForCalls(page, name, count = 1) {
  await page.waitForFunction(([name, count]) => ((window.e2eCalls || {})[name] || []).length >= count,
                             [name, count], { timeout: waitMs });
  return calls(page, name);
}

// Results reach the page in order: once a later command is answered, earlier results are in.
function settle(page) {
  return exec(page, "PushMessage", "acknowledgeReceipt", []);
}

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

describe("push-message plug-in", () => {
  let broker;
  let demo;
  let app;
  let page;
  let peer;
  before(async () => {
    broker = await startBroker();
    demo = demoBundleFor(broker.hostPort);
    app = await startApp({ bundle: demo.bundle });
    page = await openApp(browser, app);
    peer = await wirePeer(broker, ["TAVIO/#", "out/#"]);
  });
  after(async () => {
    peer.stop();
    await page.close();
    await app.stop();
    demo.remove();
    await broker.stop();
  });

  test("login, a pushed message with its notification, sound, vibration and receipt, topic actions, logout", async () => {
    await start(page, "pushed", "setOnMessageArrivedListenerForLogin", []);
    await start(page, "login", "loginPushService", ["e2e-user"]);
    assert.deepEqual(await waitForCalls(page, "login"),
                     [{ ok: true, message: { STATE: "loginSuccess", Exception: "" } }]);
    await peer.waitFor("TAVIO/LOGIN");

    const payload = '{"content":"Hello e2e","messageId":"e2e-1"}';
    publish(broker, "TAVIO/demo/USERS/e2e-user/news", payload, 1);
    assert.deepEqual(await waitForCalls(page, "pushed"), [{
      ok: true,
      message: { destinationName: "TAVIO/demo/USERS/e2e-user/news", payload, qos: 1, retained: false, duplicate: false },
    }]);
    const receipt = JSON.parse((await peer.waitFor("TAVIO/CONFIRM")).text);
    assert.equal(receipt.messageId, "e2e-1");
    assert.equal(receipt.userName, "e2e-user");
    await page.locator(".bridge-banner-body", { hasText: "Hello e2e" }).waitFor({ timeout: waitMs });
    await until(() => app.output().includes("AudioServices: play system sound 1007"), "sound 1007");
    assert.ok(app.output().includes("AudioServices: vibrate"));

    // The topic and send actions use the push connection.
    assert.deepEqual(await exec(page, "PushMessage", "subscribeTopic", ["e2e/extra", 1, { why: "extra" }]),
                     { ok: true, message: { invocationContext: { why: "extra" } } });
    publish(broker, "e2e/extra", "extra text", 0);
    await waitForCalls(page, "pushed", 2);
    assert.equal((await calls(page, "pushed"))[1].message.payload, "extra text");
    assert.deepEqual(await exec(page, "PushMessage", "sendInfo",
                                [{ destinationName: "out/info", payload: "中文", qos: 1, retained: false, duplicate: false }, {}]),
                     { ok: true, message: "OK" });
    assert.deepEqual(await peer.waitFor("out/info"), { topic: "out/info", length: 6, text: "中文" });

    await start(page, "logout", "logoutPushService", []);
    assert.deepEqual(await waitForCalls(page, "logout"),
                     [{ ok: true, message: { STATE: "logoutSuccess", Exception: "" } }]);
    const announcement = JSON.parse((await peer.waitFor("TAVIO/LOGOUT")).text);
    assert.equal(announcement.userName, "e2e-user");
    assert.equal(announcement.appName, "demo");
  });

  test("a page client connects, subscribes, receives, sends, hears deliveries and disconnects", async () => {
    const created = await exec(page, "PushMessage", "getClient", [broker.host, String(broker.port), "", ""]);
    const handle = `tcp://${broker.host}:${broker.port}:velmatro001`;
    assert.deepEqual(created, { ok: true, message: handle });

    await start(page, "arrived-old", "setOnMessageArrivedCallback", [handle]);
    await start(page, "arrived", "setOnMessageArrivedCallback", [handle]);
    await start(page, "delivered", "setOnMessageDeliveredCallback", [handle]);
    await start(page, "lost", "setOnConnectionLostCallback", [handle]);
    assert.deepEqual(await exec(page, "PushMessage", "connect", [handle, 1, true, null, null, 60, null, 0, null, { n: 1 }]),
                     { ok: true, message: { invocationContext: { n: 1 } } });
    assert.deepEqual(await exec(page, "PushMessage", "subscribe", [handle, "room/#", 1, "ctx"]),
                     { ok: true, message: { invocationContext: "ctx" } });

    publish(broker, "room/a", "早上好", 1);
    assert.deepEqual(await waitForCalls(page, "arrived"), [{
      ok: true, message: { destinationName: "room/a", payload: "早上好", qos: 1, retained: false, duplicate: false },
    }]);
    await page.locator(".bridge-banner-body", { hasText: "新消息" }).waitFor({ timeout: waitMs });
    assert.ok(app.output().includes('Application: local notification "新消息" sound "sub.caf"'));

    for (const [payload, bytes] of [["abc", 3], ["中文", 6]]) {
      const message = { destinationName: `out/${payload}`, payload, qos: 1, retained: false, duplicate: false };
      assert.deepEqual(await exec(page, "PushMessage", "send", [handle, message, {}]), { ok: true, message: "OK" });
      assert.equal((await peer.waitFor(`out/${payload}`)).length, bytes);
    }
    const delivered = await waitForCalls(page, "delivered", 2);
    for (const { ok, message } of delivered) assert.ok(ok && Number.isInteger(message.messageId) && message.messageId > 0);

    await start(page, "disconnect", "disconnect", [handle, 1, {}]);
    assert.deepEqual(await waitForCalls(page, "lost"), [{ ok: true, message: { errorCode: 0, errorMessage: "OK" } }]);
    await settle(page);
    assert.deepEqual(await calls(page, "disconnect"), []);
    assert.deepEqual(await calls(page, "arrived-old"), [], "the replaced listener hears nothing");
  });

  test("unknown handles never answer; ill-formed arguments are answered with errors", async () => {
    const unknown = "tcp://127.0.0.1:1:velmatro001";
    await start(page, "u-connect", "connect", [unknown, 1, true, null, null, 60, null, 0, null, {}]);
    await start(page, "u-subscribe", "subscribe", [unknown, "a", 0, {}]);
    await start(page, "u-send", "send", [unknown, { destinationName: "a", payload: "x" }, {}]);
    await start(page, "u-disconnect", "disconnect", [unknown, 1, {}]);
    await settle(page);
    await new Promise((resolve) => setTimeout(resolve, 300));
    for (const name of ["u-connect", "u-subscribe", "u-send", "u-disconnect"]) {
      assert.deepEqual(await calls(page, name), [], name);
    }

    for (const [action, args, message] of [
      ["connect", [unknown], "connect: argument 1 (time-out) is missing"],
      ["disconnect", [unknown, 1, null], "disconnect: argument 2 (invocation context) must be an object"],
      ["send", [unknown, { destinationName: "a" }, {}], 'send: argument 1 (message) needs a "payload" text'],
      ["getClient", [42, 1883], "getClient: argument 0 (host) must be a text"],
      ["loginPushService", [], "loginPushService: argument 0 (user name) is missing"],
    ]) {
      assert.deepEqual(await exec(page, "PushMessage", action, args), { ok: false, message }, action);
    }
  });
});

test("a broker that dies mid-session is reported as Unknown on the connection-lost listener", async () => {
  const broker = await startBroker();
  const app = await startApp({ bundle: demoBundle });
  const page = await openApp(browser, app);
  try {
    const handle = (await exec(page, "PushMessage", "getClient", [broker.host, broker.port])).message;
    await start(page, "lost", "setOnConnectionLostCallback", [handle]);
    assert.equal((await exec(page, "PushMessage", "connect", [handle, 1, true, null, null, 60, null, 0, null, {}])).ok,
                 true);
    await broker.stop();
    assert.deepEqual(await waitForCalls(page, "lost"), [{ ok: true, message: { errorMessage: "Unknown" } }]);
  } finally {
    await page.close();
    await app.stop();
  }
});

test("pushed messages of 20 MB back to back, then a small one, all reach the page's listener in order", async () => {
  const broker = await startBroker();
  const demo = demoBundleFor(broker.hostPort);
  const app = await startApp({ bundle: demo.bundle });
  const page = await openApp(browser, app);
  const files = tempDir("payloads");
  try {
    await page.evaluate(() => {
      window.bigPushes = [];
      // What arrived, without handing 20 MB texts back to the test.
      bridge.exec((m) => window.bigPushes.push([m.payload.length, m.payload.slice(0, 1)]), null,
                  "PushMessage", "setOnMessageArrivedListenerForLogin", []);
    });
    await start(page, "login", "loginPushService", ["e2e-big"]);
    assert.equal((await waitForCalls(page, "login"))[0].message.STATE, "loginSuccess");

    const topic = "TAVIO/demo/USERS/e2e-big/news";
    const size = 20 * 1024 * 1024;
    for (const fill of ["a", "b", "c"]) {
      const file = path.join(files, fill);
      fs.writeFileSync(file, Buffer.alloc(size, fill));
      publishFile(broker, topic, file);
    }
    const marker = '{"messageId":"after-the-large-ones"}';
    publish(broker, topic, marker, 1);
    await page.waitForFunction(() => window.bigPushes.length >= 4, null, { timeout: 60000 });
    assert.deepEqual(await page.evaluate(() => window.bigPushes),
                     [[size, "a"], [size, "b"], [size, "c"], [marker.length, "{"]]);
  } finally {
    removeDir(files);
    await page.close();
    await app.stop();
    demo.remove();
    await broker.stop();
  }
});

test("a user name with carriage returns is in the preferences file byte for byte after a second start", async () => {
  const broker = await startBroker();
  const demo = demoBundleFor(broker.hostPort);
  const home = tempDir("kept-name");
  const name = "al\rce\r\nx";
  const preferences = path.join(home, "Library", "Preferences", "com.tavio.demo.plist");
  const stored = () => fs.readFileSync(preferences).includes(Buffer.from(`<string>${name}</string>`));
  try {
    const first = await startApp({ bundle: demo.bundle, home });
    try {
      const page = await openApp(browser, first);
      // The broker refuses a topic with control characters: the login fails, the name is kept.
      await start(page, "login", "loginPushService", [name]);
      await waitForCalls(page, "login");
      await page.close();
    } finally {
      await first.stop();
    }
    assert.ok(stored(), "after the first run");

    const second = await startApp({ bundle: demo.bundle, home });
    try {
      await (await openApp(browser, second)).close();
    } finally {
      await second.stop();
    }
    assert.ok(stored(), "after the second run");
  } finally {
    removeDir(home);
    demo.remove();
    await broker.stop();
  }
});

// The application's resident memory now.
function residentBytes(app) {
  const status = fs.readFileSync(`/proc/${app.process.pid}/status`, "utf8");
  return Number(/^VmRSS:\s+(\d+) kB/m.exec(status)[1]) * 1024;
}

test("a page on a slow device gets 20 MB JSON pushes and a small one in order, the log stays small and the memory comes back",
     async (t) => {
  const broker = await startBroker();
  const demo = demoBundleFor(broker.hostPort);
  const app = await startApp({ bundle: demo.bundle });
  const page = await openApp(browser, app);
  const files = tempDir("payloads");
  const cdp = await page.context().newCDPSession(page);
  try {
    await cdp.send("Emulation.setCPUThrottlingRate", { rate: 2 });
    await page.evaluate(() => {
      window.slowPushes = [];
      window.bannerBodies = [];
      new MutationObserver((changes) => {
        for (const change of changes) {
          for (const node of change.addedNodes) {
            const body = node.querySelector && node.querySelector(".bridge-banner-body");
            if (body) window.bannerBodies.push(body.textContent);
          }
        }
      }).observe(document.body, { childList: true, subtree: true });
      bridge.exec((m) => window.slowPushes.push([m.payload.length, m.payload.slice(0, 24)]), null,
                  "PushMessage", "setOnMessageArrivedListenerForLogin", []);
    });
    await start(page, "login", "loginPushService", ["e2e-slow"]);
    assert.equal((await waitForCalls(page, "login"))[0].message.STATE, "loginSuccess");

    const topic = "TAVIO/demo/USERS/e2e-slow/news";
    const size = 20 * 1024 * 1024;
    const payloads = ["big-1", "big-2", "big-3"].map((id) => {
      const head = `{"messageId":"${id}","content":"`;
      const file = path.join(files, id);
      fs.writeFileSync(file, head + id[4].repeat(size - head.length - 2) + '"}');
      return { id, file, head: head.slice(0, 24) };
    });
    const rssBefore = residentBytes(app);
    const logBefore = Buffer.byteLength(app.output());
    const linesBefore = app.output().split("\n").length;
    for (const { file } of payloads) publishFile(broker, topic, file);
    const marker = '{"messageId":"after-the-large-ones","content":"done"}';
    publish(broker, topic, marker, 1);
    await page.waitForFunction(() => window.slowPushes.length >= 4, null, { timeout: 120000 });
    assert.deepEqual(await page.evaluate(() => window.slowPushes),
                     [...payloads.map(({ head }) => [size, head]), [marker.length, marker.slice(0, 24)]]);

    const logged = app.output().split("\n").slice(linesBefore).join("\n");
    assert.doesNotMatch(logged, /fell behind|dropped|lost \d+ message/);
    const logGrowth = Buffer.byteLength(app.output()) - logBefore;
    t.diagnostic(`the log grew by ${logGrowth} bytes`);
    assert.ok(logGrowth < 4 * 1024 * 1024, `the log grew by ${logGrowth} bytes`);

    // A banner shows the start of a long body, and that it goes on.
    await page.waitForFunction(() => window.bannerBodies.length >= 4, null, { timeout: waitMs });
    const bodies = await page.evaluate(() => window.bannerBodies);
    for (const { id } of payloads) {
      assert.ok(bodies.includes(id[4].repeat(300) + "\u2026"), `the banner of ${id}`);
    }
    assert.ok(bodies.includes("done"));

    // The sanitizers' allocator keeps freed memory in quarantine: left out there.
    if (process.env.TAVIO_SANITIZED !== "1") {
      await new Promise((resolve) => setTimeout(resolve, 10000));
      const rssAfter = residentBytes(app);
      t.diagnostic(`resident memory ${(rssBefore / 1048576).toFixed(1)} MiB before, ${(rssAfter / 1048576).toFixed(1)} MiB 10 s after`);
      assert.ok(rssAfter - rssBefore < 64 * 1024 * 1024, `resident memory grew from ${rssBefore} to ${rssAfter} bytes`);
    }
  } finally {
    await cdp.detach();
    removeDir(files);
    await page.close();
    await app.stop();
    demo.remove();
    await broker.stop();
  }
});
