// The push-message plug-in in a real page: the push login, pushed messages with their
// notification, sound, vibration and receipt, the logout, and the page's own MQTT clients,
// all against a private mosquitto with an independent peer on the wire.
"use strict";

const { test, describe, before, after } = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const fs = require("node:fs");
const { demoBundleFor, startApp, startBroker, launchBrowser, openApp, waitForBridge, exec, tempDir, removeDir } =
  require("./lib/harness");
const { publish, publishFile, linePublisher, until, wirePeer, waitMs } = require("./lib/mqtt-peer");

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

// Opens the application in a new tab whose every page load keeps the messageId of each message
// that reaches its login listener, in the tab's sessionStorage under "e2e-heard-<load>": what
// a page load heard while it was going is still there after a reload.
async function openRecordingTab(app) {
  const page = await browser.context.newPage();
  // Runs in every page load before bridge.js, which puts its frozen bridge on window: the page
  // then sees one whose exec wraps the login listener's callback.
  await page.addInitScript(() => {
    const key = `e2e-heard-${Date.now()}-${Math.random().toString(36).slice(2, 8)}`;
    let wrapped;
    Object.defineProperty(window, "bridge", {
      configurable: true,
      get: () => wrapped,
      set(bridge) {
        wrapped = Object.create(bridge);
        Object.defineProperty(wrapped, "exec", {
          value(success, fail, service, action, args) {
            if (action === "setOnMessageArrivedListenerForLogin" && typeof success === "function") {
              const listener = success;
              success = (message) => {
                let id = "not-one-of-ours";
                try { id = JSON.parse(message.payload).messageId; } catch { /* kept as such */ }
                sessionStorage.setItem(key, (sessionStorage.getItem(key) || "") + id + " ");
                listener(message);
              };
            }
            return bridge.exec(success, fail, service, action, args);
          },
        });
      },
    });
  });
  await page.goto(app.url);
  await page.waitForURL(/\/www\//, { timeout: waitMs });
  await waitForBridge(page);
  return page;
}

// What each page load of these tabs heard: [[load, [messageId, ...]], ...].
async function heardByLoad(tabs) {
  const loads = [];
  for (const tab of tabs) {
    loads.push(...await tab.evaluate(() => Object.keys(sessionStorage).filter((key) => key.startsWith("e2e-heard-"))
      .map((key) => [key.slice("e2e-heard-".length), sessionStorage.getItem(key).trim().split(" ")])));
  }
  return loads;
}

test("pushes during a reload and a second tab each reach a page load's listener, none twice in one load", async (t) => {
  const broker = await startBroker();
  const demo = demoBundleFor(broker.hostPort);
  const app = await startApp({ bundle: demo.bundle });
  const tabs = [];
  try {
    tabs.push(await openRecordingTab(app));
    assert.deepEqual(await exec(tabs[0], "PushMessage", "loginPushService", ["e2e-burst"]),
                     { ok: true, message: { STATE: "loginSuccess", Exception: "" } });

    // 600 pushes at about 150 a second; the first tab reloads after 180 and a second tab opens
    // on the same link after 400.
    const total = 600;
    const ids = Array.from({ length: total }, (_, i) => `burst-${i + 1}`);
    const publisher = linePublisher(broker, "TAVIO/demo/USERS/e2e-burst/news");
    const pending = [];
    for (let n = 1; n <= total; ++n) {
      publisher.send(JSON.stringify({ content: `burst ${n}`, messageId: ids[n - 1] }));
      if (n === 180) pending.push(tabs[0].reload());
      if (n === 400) pending.push(openRecordingTab(app).then((tab) => tabs.push(tab)));
      if (n % 3 === 0) await new Promise((resolve) => setTimeout(resolve, 20));
    }
    await publisher.end();
    await Promise.all(pending);

    const heardIds = async () => new Set((await heardByLoad(tabs)).flatMap(([, got]) => got));
    await until(async () => { const heard = await heardIds(); return ids.every((id) => heard.has(id)); },
                "every pushed message at some page's listener", 60000)
      .catch(async (error) => {
        const heard = await heardIds();
        const missing = ids.filter((id) => !heard.has(id));
        t.diagnostic(app.output().split("\n").filter((line) => /Bridge:|ListenerForLogin/.test(line)).join("\n"));
        throw new Error(`${error.message}: ${missing.length} never arrived: ${missing.slice(0, 20).join(" ")}`);
      });
    // Results reach a page in order: once a later command is answered, the second tab has all of its own.
    await exec(tabs[1], "PushMessage", "acknowledgeReceipt", []);
    const loads = await heardByLoad(tabs);
    t.diagnostic(loads.map(([load, got]) => `${load}: ${got.length}`).join(", "));
    assert.ok(loads.length >= 3, "the first load, the reloaded one and the second tab's listener all heard pushes");
    for (const [load, got] of loads) {
      const twice = got.filter((id, i) => got.indexOf(id) !== i);
      assert.deepEqual(twice, [], `${load} heard these twice`);
    }

    await tabs[0].locator("#bridge-connection-notice", { hasText: "This page was replaced" }).waitFor({ timeout: waitMs });
    assert.equal(await tabs[0].evaluate(() => bridge.connectionState), "replaced");
  } finally {
    for (const tab of tabs) await tab.close();
    await app.stop();
    demo.remove();
    await broker.stop();
  }
});

test("a page client's 12 MiB send reaches the broker and comes back through its own subscription", async () => {
  const broker = await startBroker();
  const app = await startApp({ bundle: demoBundle });
  const page = await openApp(browser, app);
  const peer = await wirePeer(broker, ["big/#"]);
  const size = 12 * 1024 * 1024;
  try {
    const handle = (await exec(page, "PushMessage", "getClient", [broker.host, String(broker.port), "", ""])).message;
    // What arrived, without handing 12 MiB back to the test.
    await page.evaluate(([handle, size]) => {
      window.bigPayload = "big:" + "x".repeat(size - 5) + ".";
      window.bigArrived = [];
      bridge.exec((m) => window.bigArrived.push([m.destinationName, m.payload.length, m.payload === window.bigPayload]),
                  null, "PushMessage", "setOnMessageArrivedCallback", [handle]);
    }, [handle, size]);
    assert.equal((await exec(page, "PushMessage", "connect", [handle, 1, true, null, null, 60, null, 0, null, {}])).ok,
                 true);
    assert.equal((await exec(page, "PushMessage", "subscribe", [handle, "big/#", 1, {}])).ok, true);

    const sent = await page.evaluate((handle) => new Promise((resolve) => {
      const message = { destinationName: "big/one", payload: window.bigPayload, qos: 1, retained: false,
                        duplicate: false };
      bridge.exec((m) => resolve({ ok: true, message: m }), (m) => resolve({ ok: false, message: m }),
                  "PushMessage", "send", [handle, message, {}]);
      setTimeout(() => resolve("no answer in 60 s"), 60000);
    }), handle);
    assert.deepEqual(sent, { ok: true, message: "OK" });
    const onWire = await peer.waitFor("big/one", 60000);
    assert.equal(onWire.length, size);
    assert.ok(onWire.text.startsWith("big:xxx") && onWire.text.endsWith("x."));
    await page.waitForFunction(() => window.bigArrived.length > 0, null, { timeout: 60000 });
    assert.deepEqual(await page.evaluate(() => window.bigArrived), [["big/one", size, true]]);
  } finally {
    peer.stop();
    await page.close();
    await app.stop();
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
