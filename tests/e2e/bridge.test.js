// The web-view shell in a real browser: start-up chrome, both result paths, command errors,
// and who may connect.
"use strict";

const { test, describe, before, after } = require("node:test");
const assert = require("node:assert/strict");
const crypto = require("node:crypto");
const http = require("node:http");
const { startTestHost, launchBrowser, openApp, waitForBridge, waitForAlert, exec } = require("./lib/harness");

// Runs one action, recording every callback call, until a later command's answer shows that
// all of its results have arrived (results reach the page in order).
function execRecording(page, service, action, args) {
  return page.evaluate(async ([service, action, args]) => {
    const calls = [];
    bridge.exec((m) => calls.push(["success", m]), (m) => calls.push(["fail", m]), service, action, args);
    await new Promise((resolve) => bridge.exec(resolve, resolve, "Test", "echo", []));
    return calls;
  }, [service, action, args]);
}

// One browser for the whole file: launching Chromium is the slow part.
let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

describe("start-up", () => {
  test("the splash shows until start-up completes, then the main page with the bridge", async () => {
    const app = await startTestHost({ args: ["--start-on-signal"] });
    try {
      const page = await openApp(browser, app, { waitForMainPage: false });
      const splash = page.locator("#bridge-splash");
      await splash.waitFor({ state: "visible" });
      assert.match(await splash.innerText(), /Bridge Test/);
      assert.equal(new URL(page.url()).pathname, "/");

      app.process.kill("SIGUSR1");
      await page.waitForURL(/\/www\/index\.html\?secret=/);
      await page.locator("#main-page").waitFor({ state: "visible" });
      assert.equal(await page.locator("#bridge-splash").count(), 0);
      await waitForBridge(page);
      assert.deepEqual(await exec(page, "Test", "count", []), { ok: true, message: 1 });
      await page.close();
    } finally {
      await app.stop();
    }
  });

  test("a start-up failure shows the ERROR alert over the splash", async () => {
    const app = await startTestHost({ bundle: "bridge-test-no-page.app" });
    try {
      const page = await openApp(browser, app, { waitForMainPage: false });
      const { alert, title, message } = await waitForAlert(page);
      assert.equal(title, "ERROR");
      assert.match(message, /www/);
      assert.equal(await page.locator("#bridge-splash").isVisible(), true);
      assert.equal(new URL(page.url()).pathname, "/");

      await alert.locator(".bridge-alert-button", { hasText: "OK" }).click();
      assert.equal(await alert.count(), 0);
      // Dismissed for good: a reload does not bring it back.
      await page.reload();
      await waitForBridge(page);
      await page.locator("#bridge-splash").waitFor({ state: "visible" });
      assert.equal(await page.locator(".bridge-alert").count(), 0);
      await page.close();
    } finally {
      await app.stop();
    }
  });
});

describe("commands and results", () => {
  let app;
  let page;
  before(async () => {
    app = await startTestHost();
    page = await openApp(browser, app);
  });
  after(async () => {
    await page.close();
    await app.stop();
  });

  const resultCases = [
    {
      name: "the older path keeps the callback only while keep is set",
      specs: [{ status: 1, message: "a", keep: true }, { status: 1, message: "b" }, { status: 1, message: "c" }],
      calls: [["success", "a"], ["success", "b"]],
    },
    {
      name: "status 0 calls nothing but a kept callback still gets later results",
      specs: [{ status: 0, keep: true }, { status: 9, message: { code: 7 } }],
      calls: [["fail", { code: 7 }]],
    },
    {
      name: "status 0 without keep ends the callback",
      specs: [{ status: 0 }, { status: 1, message: "late" }],
      calls: [],
    },
    {
      name: "a status alone carries its default message",
      specs: [{ status: 1, keep: true }, { status: 9, keep: true }, { path: "checked", status: 1 }],
      calls: [["success", "OK"], ["fail", "Error"], ["success", "OK"]],
    },
    {
      name: "the validating path routes by status and keep too",
      specs: [{ path: "checked", status: 1, message: { x: [1, null] }, keep: true },
              { path: "checked", status: 9, message: "bad" }, { path: "checked", status: 1 }],
      calls: [["success", { x: [1, null] }], ["fail", "bad"]],
    },
    {
      name: "any other status calls the failure callback",
      specs: [{ status: 3, message: "m" }],
      calls: [["fail", "m"]],
    },
    {
      name: "a call with no result reaches no callback",
      specs: [{ none: true }, { status: 1, message: "after" }],
      calls: [["success", "after"]],
    },
  ];
  for (const { name, specs, calls } of resultCases) {
    test(name, async () => {
      assert.deepEqual(await execRecording(page, "Test", "respond", [specs]), calls);
    });
  }

  test("results handed over from the global queue and the main thread arrive in order", async () => {
    const calls = await page.evaluate(() => new Promise((resolve) => {
      const calls = [];
      bridge.exec((m) => {
        calls.push(m);
        if (m === "done") resolve(calls);
      }, (m) => resolve(["fail", m]), "Test", "ordered", [60]);
    }));
    assert.deepEqual(calls, [...Array.from({ length: 60 }, (_, i) => i + 1), "done"]);
  });

  test("JSON nulls arrive as nulls, never as missing elements", async () => {
    const args = [null, { a: null, b: [null, 1] }, [null], "x", 1.5, true, {}];
    assert.deepEqual(await exec(page, "Test", "echo", args), { ok: true, message: { args } });
    const withUndefined = await page.evaluate(() => new Promise((resolve) => {
      bridge.exec(resolve, resolve, "Test", "echo", [undefined, 2]);
    }));
    assert.deepEqual(withUndefined, { args: [null, 2] });
  });

  const errorCases = [
    { service: "Nope", action: "echo", message: /Class not found.*"Nope"/ },
    { service: "Unregistered", action: "echo", message: /Class not found.*"NoSuchPluginClass".*not registered/ },
    { service: "Test", action: "nope", message: /Invalid action.*"nope"/ },
    { service: "Test", action: "throwing", message: /Action failed: Test\.throwing: the test action failed on purpose/ },
  ];
  for (const { service, action, message } of errorCases) {
    test(`${service}.${action} answers with an error`, async () => {
      const answer = await exec(page, service, action, []);
      assert.equal(answer.ok, false);
      assert.match(answer.message, message);
    });
  }

  test("page visibility drives the application state", async () => {
    const setVisibility = (state) => page.evaluate((state) => {
      Object.defineProperty(document, "visibilityState", { configurable: true, get: () => state });
      document.dispatchEvent(new Event("visibilitychange"));
    }, state);
    await setVisibility("hidden");
    assert.deepEqual(await exec(page, "Test", "state", []), { ok: true, message: "background" });
    await setVisibility("visible");
    assert.deepEqual(await exec(page, "Test", "state", []), { ok: true, message: "active" });
  });

  test("a presented local notification shows as a banner", async () => {
    await exec(page, "Test", "notify", ["Three new messages"]);
    const banner = page.locator(".bridge-banner", { hasText: "Three new messages" });
    await banner.waitFor({ state: "visible" });
    assert.match(await banner.locator(".bridge-banner-title").innerText(), /Bridge Test/);
  });

  test("malformed page messages are ignored and the bridge keeps serving", async () => {
    const answer = await page.evaluate((secret) => new Promise((resolve, reject) => {
      const socket = new WebSocket(`ws://${location.host}/bridge?secret=${secret}`);
      socket.onerror = () => reject(new Error("refused"));
      socket.onopen = () => {
        for (const bad of ["not json", "[1]", '{"type":5}', '{"type":"visibility","visible":"yes"}',
                           '{"type":"dismissAlert","id":"x"}', '{"type":"exec","callbackId":"m1","service":1}',
                           '{"type":"exec","callbackId":"m2","service":"Test","action":"echo","args":{"a":1}}',
                           '{"type":"exec","callbackId":"m3","service":"Test","action":"echo","args":' +
                             "[".repeat(1000000) + "]".repeat(1000000) + "}"]) {
          socket.send(bad);
        }
        socket.send(JSON.stringify({ type: "exec", callbackId: "ok1", service: "Test", action: "echo", args: [1] }));
      };
      const seen = [];
      socket.onmessage = (event) => {
        const message = JSON.parse(event.data);
        if (message.type !== "result") return;
        seen.push([message.callbackId, message.status, message.message]);
        if (message.callbackId === "ok1") {
          socket.close();
          resolve(seen);
        }
      };
    }), app.secret);
    assert.deepEqual(answer.map(([id, status]) => [id, status]), [["m1", 9], ["m2", 9], ["ok1", 1]]);
    assert.match(answer[0][2], /service and the action must be texts/);
    assert.match(answer[1][2], /arguments must be an array/);
    assert.deepEqual(answer[2][2], { args: [1] });
    // That raw socket took over from the page: reconnect the page for the tests after this one.
    await page.reload();
    await waitForBridge(page);
  });

  test("a reload keeps the plug-in instance and a newer page takes over", async () => {
    const first = (await exec(page, "Test", "count", [])).message;
    await page.reload();
    await waitForBridge(page);
    assert.equal((await exec(page, "Test", "count", [])).message, first + 1);

    const newer = await openApp(browser, app);
    await page.waitForFunction(() => bridge.connectionState === "replaced");
    assert.equal((await exec(newer, "Test", "count", [])).message, first + 2);
    await newer.close();
    // Leave a live page for the other tests of this group.
    await page.reload();
    await waitForBridge(page);
  });
});

describe("access", () => {
  let app;
  before(async () => { app = await startTestHost(); });
  after(async () => { await app.stop(); });

  // Answers the HTTP status of a WebSocket upgrade (101 when accepted).
  function upgradeStatus({ path, origin, host }) {
    return new Promise((resolve, reject) => {
      const headers = {
        Connection: "Upgrade", Upgrade: "websocket", "Sec-WebSocket-Version": "13",
        "Sec-WebSocket-Key": crypto.randomBytes(16).toString("base64"),
        Host: host || `127.0.0.1:${app.port}`,
      };
      if (origin) headers.Origin = origin;
      const request = http.request({ host: "127.0.0.1", port: app.port, path, headers });
      request.on("upgrade", (response, socket) => {
        socket.destroy();
        resolve(response.statusCode);
      });
      request.on("response", (response) => {
        response.resume();
        resolve(response.statusCode);
      });
      request.on("error", reject);
      request.end();
    });
  }

  test("only the page's own origin with this run's secret may open the bridge", async () => {
    const own = app.origin;
    const secretPath = `/bridge?secret=${app.secret}`;
    const cases = [
      [{ path: secretPath, origin: own }, 101],
      [{ path: secretPath, origin: `http://localhost:${app.port}`, host: `localhost:${app.port}` }, 101],
      [{ path: "/bridge", origin: own }, 403],
      [{ path: `/bridge?secret=${"0".repeat(app.secret.length)}`, origin: own }, 403],
      [{ path: `/bridge?secret=${app.secret.slice(1)}`, origin: own }, 403],
      [{ path: secretPath, origin: "http://evil.example" }, 403],
      [{ path: secretPath, origin: `http://127.0.0.1:${app.port + 1}` }, 403],
      [{ path: secretPath }, 403],
      [{ path: secretPath, origin: own, host: `evil.example:${app.port}` }, 403],
    ];
    for (const [request, status] of cases) {
      assert.equal(await upgradeStatus(request), status, JSON.stringify(request));
    }
  });

  test("only files inside the content folder are served", async () => {
    const get = (path) => new Promise((resolve, reject) => {
      http.get({ host: "127.0.0.1", port: app.port, path }, (response) => {
        let body = "";
        response.on("data", (chunk) => { body += chunk; });
        response.on("end", () => resolve({ status: response.statusCode, body }));
      }).on("error", reject);
    });
    assert.equal((await get("/www/more/note.txt")).body, "a file in a sub-folder\n");
    assert.match((await get("/bridge.js")).body, /bridge\.exec|exec:/);
    for (const path of ["/www/%2e%2e/Info.plist", "/www/..%2fLibrary", "/www/more/%2e%2e/%2e%2e/%2e%2e/Info.plist",
                        "/Info.plist", "/www//etc/passwd"]) {
      assert.equal((await get(path)).status, 404, path);
    }
  });
});
