// The web-view shell in a real browser: start-up chrome, both result paths, command errors,
// who may connect, what a wrong or old link shows, and the server's limits.
"use strict";

const { test, describe, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { spawnSync } = require("node:child_process");
const crypto = require("node:crypto");
const fs = require("node:fs");
const http = require("node:http");
const net = require("node:net");
const path = require("node:path");
const { startTestHost, launchBrowser, openApp, waitForBridge, waitForAlert, exec, freePort } = require("./lib/harness");

// One plain HTTP request to the application, under the page's host name unless the headers
// name another: resolves to { status, headers, body }.
function request(app, path, { method = "GET", headers = {} } = {}) {
  return new Promise((resolve, reject) => {
    const withHost = { Host: new URL(app.origin).host, ...headers };
    // A connection of its own, closed after the answer, so that none stays to hold a slot.
    http.request({ host: "127.0.0.1", port: app.port, path, method, headers: withHost, agent: false }, (response) => {
      let body = "";
      response.setEncoding("utf8");
      response.on("data", (chunk) => { body += chunk; });
      response.on("end", () => resolve({ status: response.statusCode, headers: response.headers, body }));
    }).on("error", reject).end();
  });
}

function cookieOf(app, value) {
  return `tavio_bridge_${app.port}=${value}`;
}

// The cookie that opening the page's link sets: "name=value".
async function pageCookie(app) {
  const opened = await request(app, `/?secret=${app.secret}`);
  return opened.headers["set-cookie"][0].split(";")[0];
}

function contentFolder(app) {
  return path.join(app.home, "Library", "Application Support", "www");
}

// Answers the HTTP status of a WebSocket upgrade (101 when accepted).
function upgradeStatus(app, { path, origin, host, cookie }) {
  return new Promise((resolve, reject) => {
    const headers = {
      Connection: "Upgrade", Upgrade: "websocket", "Sec-WebSocket-Version": "13",
      "Sec-WebSocket-Key": crypto.randomBytes(16).toString("base64"),
      Host: host || `127.0.0.1:${app.port}`,
    };
    if (origin) headers.Origin = origin;
    if (cookie) headers.Cookie = cookie;
    const request = http.request({ host: "127.0.0.1", port: app.port, path, headers, agent: false });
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

// The bridge's WebSocket opened as the page opens it, without a browser: resolves to the raw
// socket once the server has answered 101.
function openRawBridge(app, pageId) {
  return new Promise((resolve, reject) => {
    const headers = {
      Connection: "Upgrade", Upgrade: "websocket", "Sec-WebSocket-Version": "13",
      "Sec-WebSocket-Key": crypto.randomBytes(16).toString("base64"), Origin: app.origin,
    };
    const page = pageId ? `&page=${pageId}` : "";
    http.request({ host: "127.0.0.1", port: app.port, path: `/bridge?secret=${app.secret}${page}`, headers })
      .on("upgrade", (response, socket, head) => {
        // Frames that came with the answer are read first.
        if (head.length) socket.unshift(head);
        resolve(socket);
      })
      .on("response", (response) => reject(new Error(`the bridge answered ${response.statusCode}`)))
      .on("error", reject)
      .end();
  });
}

function drainedOrClosed(socket) {
  return new Promise((resolve) => {
    const done = () => {
      socket.off("drain", done);
      socket.off("close", done);
      resolve();
    };
    socket.on("drain", done);
    socket.on("close", done);
  });
}

// One masked text frame, as a client sends it.
function textFrame(text) {
  const payload = Buffer.from(text);
  let header;
  if (payload.length < 126) {
    header = Buffer.from([0x81, 0x80 | payload.length]);
  } else if (payload.length < 65536) {
    header = Buffer.from([0x81, 0x80 | 126, 0, 0]);
    header.writeUInt16BE(payload.length, 2);
  } else {
    header = Buffer.alloc(10);
    header[0] = 0x81;
    header[1] = 0x80 | 127;
    header.writeBigUInt64BE(BigInt(payload.length), 2);
  }
  const mask = crypto.randomBytes(4);
  const masked = Buffer.alloc(payload.length);
  for (let i = 0; i < payload.length; ++i) masked[i] = payload[i] ^ mask[i & 3];
  return Buffer.concat([header, mask, masked]);
}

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
        for (const bad of ["not json", "[1]", '{"type":5,"seq":1}', '{"type":"visibility","visible":"yes","seq":2}',
                           '{"type":"dismissAlert","id":"x","seq":3}',
                           '{"type":"exec","callbackId":"m1","service":1,"seq":4}',
                           '{"type":"exec","callbackId":"m2","service":"Test","action":"echo","args":{"a":1},"seq":5}',
                           '{"type":"exec","callbackId":"m3","service":"Test","action":"echo","seq":6,"args":' +
                             "[".repeat(1000000) + "]".repeat(1000000) + "}"]) {
          socket.send(bad);
        }
        socket.send(JSON.stringify({ type: "exec", callbackId: "ok1", service: "Test", action: "echo", args: [1],
                                     seq: 7 }));
      };
      const seen = [];
      socket.onmessage = (event) => {
        // [number, message]; anything else is the native side's own line.
        const numbered = JSON.parse(event.data);
        const message = Array.isArray(numbered) ? numbered[1] : {};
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

describe("commands at the edges of the link", () => {
  let app;
  before(async () => { app = await startTestHost(); });
  after(async () => { await app.stop(); });

  // The largest command the application takes, in UTF-8 bytes.
  const limit = 64 * 1024 * 1024;
  const tooLarge = (bytes) =>
    `The command is too large: ${bytes} bytes, more than the ${limit} bytes that the application takes`;

  test("the largest command the application takes runs; one byte more fails to its error callback, unsent, and " +
       "the page goes on", async (t) => {
    const page = await openApp(browser, app);
    const since = app.lineCount();
    try {
      // Test.count answers a small number whatever its arguments, and shows which commands ran. The
      // arguments are built in the page. A first command over the limit tells how many bytes a
      // command adds around its argument; the next ones are sized from it to the byte (their
      // callback ids and numbers have as many digits).
      const calls = await page.evaluate(async (limit) => {
        const calls = {};
        const run = (name, args) => new Promise((resolve) => {
          const seen = (calls[name] = []);
          const answered = (kind) => (message) => {
            seen.push([kind, message]);
            resolve();
          };
          bridge.exec(answered("success"), answered("fail"), "Test", "count", args);
          setTimeout(resolve, 60000);
        });
        await run("before", []);
        await run("probe", ["x".repeat(limit)]);
        const probe = calls.probe[0] && /too large: (\d+) bytes/.exec(calls.probe[0][1]);
        if (!probe) return calls;
        const around = Number(probe[1]) - limit;
        await run("over", ["x".repeat(limit - around + 1)]);
        await run("at", ["x".repeat(limit - around)]);
        await run("after", []);
        return calls;
      }, limit);
      const [[, counted]] = calls.before;
      assert.deepEqual(calls.probe.map(([kind]) => kind), ["fail"], "the command over the limit answered once, failing");
      const [[, probe]] = calls.probe;
      const around = Number(/too large: (\d+) bytes/.exec(probe)[1]) - limit;
      t.diagnostic(`a count command adds ${around} bytes around its argument`);
      assert.ok(around > 50 && around < 200, probe);
      assert.equal(probe, tooLarge(limit + around));
      assert.deepEqual(calls.over, [["fail", tooLarge(limit + 1)]]);
      assert.deepEqual(calls.at, [["success", counted + 1]]);
      assert.deepEqual(calls.after, [["success", counted + 2]]);
      // Never sent: nothing ended the page's connection.
      const logged = app.output().split("\n").slice(since).join("\n");
      assert.doesNotMatch(logged, /the page's connection ended|larger than \d+ bytes/);
    } finally {
      await page.close();
    }
  });

  test("a command that every connection ends before the application takes it fails once after 5 connections, " +
       "never runs, and later commands run", async () => {
    const marker = "cut-off-on-sight";
    let cutOff = 0;
    const page = await browser.context.newPage();
    try {
      // Between the page and the application: a connection that carries the marked command ends there.
      await page.routeWebSocket(/\/bridge\?/, (ws) => {
        const server = ws.connectToServer();
        ws.onMessage((message) => {
          if (String(message).includes(marker)) {
            cutOff += 1;
            ws.close();
            server.close();
            return;
          }
          server.send(message);
        });
      });
      await page.goto(app.url);
      await page.waitForURL(/\/www\//);
      await waitForBridge(page);
      const counted = (await exec(page, "Test", "count", [])).message;
      await page.evaluate((marker) => {
        window.markedCalls = [];
        bridge.exec((m) => window.markedCalls.push(["success", m]), (m) => window.markedCalls.push(["fail", m]),
                    "Test", "count", [marker]);
      }, marker);
      await page.waitForFunction(() => window.markedCalls.length > 0, null, { timeout: 60000 });
      assert.deepEqual(await exec(page, "Test", "count", []), { ok: true, message: counted + 1 });
      assert.deepEqual(await page.evaluate(() => window.markedCalls), [
        ["fail", "The application did not take this command: 5 connections in a row ended before it did"],
      ]);
      assert.equal(cutOff, 5);
    } finally {
      await page.close();
    }
  });
});

describe("access", () => {
  let app;
  before(async () => { app = await startTestHost(); });
  after(async () => { await app.stop(); });

  test("only the page's own origin with this run's secret may open the bridge", async () => {
    const own = app.origin;
    const secretPath = `/bridge?secret=${app.secret}`;
    const token = (await pageCookie(app)).split("=")[1];
    const cases = [
      [{ path: secretPath, origin: own }, 101],
      [{ path: secretPath, origin: `http://localhost:${app.port}`, host: `localhost:${app.port}` }, 101],
      [{ path: secretPath, origin: `http://127.0.0.1:${app.port}` }, 101],
      [{ path: `/bridge?secret=${token}`, origin: own }, 403],
      [{ path: secretPath, origin: `http://tavio-${"0".repeat(32)}.localhost:${app.port}` }, 403],
      [{ path: secretPath, origin: own, host: `tavio-${"0".repeat(32)}.localhost:${app.port}` }, 403],
      [{ path: "/bridge", origin: own }, 403],
      [{ path: `/bridge?secret=${"0".repeat(app.secret.length)}`, origin: own }, 403],
      [{ path: `/bridge?secret=${app.secret.slice(1)}`, origin: own }, 403],
      [{ path: secretPath, origin: "http://evil.example" }, 403],
      [{ path: secretPath, origin: `http://127.0.0.1:${app.port + 1}` }, 403],
      [{ path: secretPath }, 403],
      [{ path: secretPath, origin: own, host: `evil.example:${app.port}` }, 403],
    ];
    for (const [request, status] of cases) {
      assert.equal(await upgradeStatus(app, request), status, JSON.stringify(request));
    }
  });

  test("only files inside the content folder are served", async () => {
    const cookie = await pageCookie(app);
    const get = (path) => request(app, path, { headers: { Cookie: cookie } });
    assert.equal((await get("/www/more/note.txt")).body, "a file in a sub-folder\n");
    assert.match((await get("/bridge.js")).body, /bridge\.exec|exec:/);
    for (const path of ["/www/%2e%2e/Info.plist", "/www/..%2fLibrary", "/www/more/%2e%2e/%2e%2e/%2e%2e/Info.plist",
                        "/Info.plist", "/www//etc/passwd"]) {
      assert.equal((await get(path)).status, 404, path);
    }
  });
});

describe("every request carries the secret", () => {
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

  test("the secret in the query or its cookie opens a request, and nothing else does", async () => {
    const cookie = await pageCookie(app);
    const token = cookie.split("=")[1];
    assert.notEqual(token, app.secret, "the cookie does not carry the secret");
    const note = "/www/more/note.txt";
    const cases = [
      ["/", {}, 403],
      ["/?secret=0123", {}, 403],
      ["/", { Cookie: cookie }, 403],
      [`/?secret=${token}`, {}, 403],
      [`/?secret=${app.secret}`, {}, 200],
      ["/bridge.js", {}, 403],
      ["/bridge.js", { Cookie: cookie }, 200],
      [note, {}, 403],
      [note, { Cookie: cookieOf(app, "0".repeat(token.length)) }, 403],
      [note, { Cookie: cookieOf(app, app.secret) }, 403],
      [note, { Cookie: `tavio_bridge_${app.port + 1}=${token}` }, 403],
      [note, { Cookie: `theme=dark; ${cookie}; lang=en` }, 200],
      [`${note}?secret=${app.secret}`, {}, 200],
      [`${note}?secret=${app.secret.slice(1)}`, {}, 403],
      [`/bridge?secret=${app.secret}`, {}, 204],
      [`/bridge?secret=${token}`, { Cookie: cookie }, 403],
    ];
    for (const [path, headers, status] of cases) {
      assert.equal((await request(app, path, { headers })).status, status, `${path} ${JSON.stringify(headers)}`);
    }
    const opened = await request(app, `/?secret=${app.secret}`);
    assert.equal(opened.headers["set-cookie"].join(), `${cookie}; Path=/; HttpOnly; SameSite=Strict`);
    assert.equal((await request(app, note, { headers: { Cookie: cookie } })).headers["set-cookie"], undefined);
  });

  test("a link opened under 127.0.0.1 or localhost moves to the page's own host name, without a cookie",
       async () => {
    for (const host of [`127.0.0.1:${app.port}`, `localhost:${app.port}`]) {
      for (const path of [`/?secret=${app.secret}`, `/www/more/note.txt?secret=${app.secret}`]) {
        const answer = await request(app, path, { headers: { Host: host } });
        assert.equal(answer.status, 302, `${host}${path}`);
        assert.equal(answer.headers.location, app.origin + path);
        assert.equal(answer.headers["set-cookie"], undefined);
      }
      assert.equal((await request(app, "/?secret=0123", { headers: { Host: host } })).status, 403);
    }
    const tab = await browser.context.newPage();
    await tab.goto(`http://127.0.0.1:${app.port}/?secret=${app.secret}`);
    await tab.waitForURL(/\/www\/index\.html\?secret=/);
    assert.equal(new URL(tab.url()).origin, app.origin);
    await waitForBridge(tab);
    await tab.close();
    // That tab took over from the group's page.
    await page.reload();
    await waitForBridge(page);
  });

  test("the page opened with its link loads the content folder's files, and its script cannot read the cookie",
       async () => {
    const answer = await page.evaluate(async () => {
      const response = await fetch("/www/more/note.txt");
      return { status: response.status, text: await response.text(), cookies: document.cookie };
    });
    assert.deepEqual(answer, { status: 200, text: "a file in a sub-folder\n", cookies: "" });
  });

  test("a folder named without its trailing slash is sent to its page", async () => {
    const folder = path.join(contentFolder(app), "sub");
    fs.mkdirSync(folder);
    fs.writeFileSync(path.join(folder, "index.html"), '<!DOCTYPE html><p id="sub-page">the sub-folder\'s page</p>\n');
    const fifo = path.join(contentFolder(app), "pipe");
    assert.equal(spawnSync("mkfifo", [fifo]).status, 0);

    const second = await browser.context.newPage();
    await second.goto(`${app.origin}/www/sub`);
    assert.equal(new URL(second.url()).pathname, "/www/sub/");
    assert.equal(await second.locator("#sub-page").innerText(), "the sub-folder's page");
    await second.close();

    const cookie = { Cookie: await pageCookie(app) };
    const cases = [
      ["GET", `/www/more?secret=${app.secret}`, {}, 301, `${app.origin}/www/more/?secret=${app.secret}`],
      ["HEAD", "/www/more", cookie, 301, `${app.origin}/www/more/`],
      ["GET", "/www/more/", cookie, 404],
      ["GET", "/www/pipe", cookie, 404],
    ];
    for (const [method, path, headers, status, location] of cases) {
      const answer = await request(app, path, { method, headers });
      assert.equal(answer.status, status, `${method} ${path}`);
      assert.equal(answer.headers.location, location, `${method} ${path}`);
    }
  });
});

describe("the page's secret", () => {
  test("nothing the browser sends to another server on this machine opens the bridge or a content file",
       async () => {
    const app = await startTestHost();
    const received = [];
    const other = http.createServer((request, response) => {
      received.push({ url: request.url, headers: request.rawHeaders });
      response.setHeader("Content-Type", "text/html; charset=utf-8");
      response.end("<!DOCTYPE html><p>another server</p>\n");
    });
    await new Promise((resolve) => other.listen(0, "127.0.0.1", resolve));
    const otherPort = other.address().port;
    try {
      const page = await openApp(browser, app);
      assert.equal(await page.evaluate(() => fetch("/www/more/note.txt").then((response) => response.status)), 200);
      const tab = await browser.context.newPage();
      for (const host of ["127.0.0.1", "localhost"]) {
        await tab.goto(`http://${host}:${otherPort}/visited`);
        await tab.evaluate(() => fetch("/fetched", { credentials: "include" }));
      }
      await tab.close();
      // The page itself goes on to the other server.
      await page.evaluate((url) => { location.href = url; }, `http://127.0.0.1:${otherPort}/followed`);
      await page.waitForURL(/\/followed$/);
      await page.close();
      const paths = received.map(({ url }) => url);
      for (const path of ["/visited", "/fetched", "/followed"]) assert.ok(paths.includes(path), paths.join());

      // Whatever the other server got, tried as the secret, as the page's cookie, and as it came.
      const everything = received.flatMap(({ url, headers }) => [url, ...headers]).join("\n");
      const candidates = new Set(everything.match(/[\w.~%-]{16,}/g) || []);
      const cookieHeaders = received.flatMap(({ headers }) =>
        headers.filter((_, i) => i % 2 === 1 && headers[i - 1].toLowerCase() === "cookie"));
      const note = "/www/more/note.txt";
      for (const candidate of candidates) {
        assert.equal(await upgradeStatus(app, { path: `/bridge?secret=${candidate}`, origin: app.origin }), 403,
                     candidate);
        assert.equal((await request(app, note, { headers: { Cookie: cookieOf(app, candidate) } })).status, 403,
                     candidate);
        assert.equal((await request(app, `${note}?secret=${candidate}`)).status, 403, candidate);
      }
      for (const cookie of cookieHeaders) {
        assert.equal(await upgradeStatus(app, { path: "/bridge", origin: app.origin, cookie }), 403, cookie);
        for (const host of [new URL(app.origin).host, `127.0.0.1:${app.port}`]) {
          assert.equal((await request(app, note, { headers: { Cookie: cookie, Host: host } })).status, 403, cookie);
        }
      }
    } finally {
      other.close();
      await app.stop();
    }
  });
});

describe("a wrong or old link", () => {
  const problem = /This (page's )?link is wrong or out of date[\s\S]*Open the URL that the application printed/;

  test("a link without this run's secret says so, as does a page without it", async () => {
    const app = await startTestHost();
    const tab = await browser.context.newPage();
    try {
      for (const path of ["/", "/?secret=0123", `/?secret=${"0".repeat(app.secret.length)}`, "/www/index.html",
                          "/www/index.html?secret=0123"]) {
        const response = await tab.goto(app.origin + path);
        assert.equal(response.status(), 403, path);
        assert.match(await tab.locator("#bridge-link-problem").innerText(), problem, path);
      }
      // With the cookie from the right link, a page opened without the secret loads, and
      // its script tells it cannot reach the bridge.
      await tab.goto(app.url);
      await tab.waitForURL(/\/www\//);
      const bare = await browser.context.newPage();
      await bare.goto(`${app.origin}/www/index.html`);
      const notice = bare.locator("#bridge-connection-notice");
      await notice.filter({ hasText: "wrong or out of date" }).waitFor();
      assert.match(await notice.innerText(), problem);
      assert.equal(await bare.evaluate(() => bridge.connectionState), "refused");
      await bare.close();
    } finally {
      await tab.close();
      await app.stop();
    }
  });

  test("a tab left open from an earlier run says that its link is out of date", async () => {
    const port = await freePort();
    let app = await startTestHost({ port });
    const page = await openApp(browser, app);
    try {
      await app.stop();
      const notice = page.locator("#bridge-connection-notice");
      await notice.filter({ hasText: "Lost the connection to the application" }).waitFor();
      app = await startTestHost({ port });
      await notice.filter({ hasText: "wrong or out of date" }).waitFor();
      assert.match(await notice.innerText(), problem);
      assert.equal(await page.evaluate(() => bridge.connectionState), "refused");
    } finally {
      await page.close();
      await app.stop();
    }
  });
});

// The application's peak resident memory since it was last reset, and a reset.
function peakResidentBytes(app) {
  const status = fs.readFileSync(`/proc/${app.process.pid}/status`, "utf8");
  return Number(/^VmHWM:\s+(\d+) kB/m.exec(status)[1]) * 1024;
}

function resetPeak(app) {
  fs.writeFileSync(`/proc/${app.process.pid}/clear_refs`, "5");
  return peakResidentBytes(app);
}

// The sanitizers' own bookkeeping decides the memory figures there.
const measuresMemory = process.env.TAVIO_SANITIZED !== "1";

// What the application logs when it ends a page connection because the page took nothing.
const cutOffLine = /Bridge: the page's connection ended \(it took nothing in 10 s while \d+ bytes waited/;

describe("a page that falls behind", () => {
  let app;
  before(async () => { app = await startTestHost(); });
  after(async () => { await app.stop(); });

  // Each flood result is 64 KiB; past the page's lag limit either way, within or beyond what
  // may wait for it. The renderer stays stopped until the application has cut the page off,
  // and for at least as long as a device may keep a page suspended; the page then connects
  // again and gets what waited for it.
  const floods = [
    { name: "gets every message meant for it once, in order, after it comes back", count: 768 },
    { name: "gets the newest of what waited beyond the bound, in order, and the log counts the rest", count: 1280 },
  ];
  const frozenAtLeastMs = 30000;
  for (const { name, count } of floods) {
    test(`a page whose renderer stops during a flood ${name}`, async (t) => {
      const page = await openApp(browser, app);
      const counted = (await exec(page, "Test", "count", [])).message;
      // The flood starts a second after the command, once the renderer is stopped.
      await page.evaluate((count) => {
        window.flooded = [];
        bridge.exec((message) => window.flooded.push(message.n), null, "Test", "flood", [64 * 1024, count, 1000]);
      }, count);
      const since = app.lineCount();
      const frozenSince = Date.now();
      browser.signalRenderers("SIGSTOP");
      try {
        await app.waitForOutput(cutOffLine, 60000, since);
        await new Promise((resolve) => setTimeout(resolve, frozenAtLeastMs - (Date.now() - frozenSince)));
      } finally {
        browser.signalRenderers("SIGCONT");
      }
      await page.waitForFunction((count) => window.flooded.includes(count), count, { timeout: 60000 });
      const flooded = await page.evaluate(() => window.flooded);
      if (flooded.length < count) await app.waitForOutput(/Bridge: dropped \d+ messages?/, 15000, since);
      const logged = app.output().split("\n").slice(since).join("\n");
      t.diagnostic(logged);
      const dropped = [0, 0];
      for (const [, messages, bytes] of logged.matchAll(/Bridge: dropped (\d+) messages? \((\d+) bytes\)/g)) {
        dropped[0] += Number(messages);
        dropped[1] += Number(bytes);
      }
      if (count * 64 * 1024 <= 64 * 1024 * 1024) {
        assert.deepEqual(flooded, Array.from({ length: count }, (_, i) => i + 1));
        assert.deepEqual(dropped, [0, 0]);
      } else {
        assert.ok(flooded.every((n, i) => i === 0 || n > flooded[i - 1]), "in order and once");
        assert.equal(dropped[0], count - flooded.length);
        assert.ok(dropped[1] >= dropped[0] * 64 * 1024);
      }
      // The same page came back: its plug-ins are as they were, and answer.
      assert.deepEqual(await exec(page, "Test", "count", []), { ok: true, message: counted + 1 });
      await page.close();
    });
  }

  test("a page load that a newer one replaced is told so when it connects again, and does not take over",
       async () => {
    const firstBytes = (socket) => new Promise((resolve) => {
      let seen = Buffer.alloc(0);
      const take = (chunk) => {
        seen = Buffer.concat([seen, chunk]);
        if (seen.length < 4) return;
        socket.off("data", take);
        resolve(seen);
      };
      socket.on("data", take);
    });
    const older = await openRawBridge(app, "older-page");
    const newer = await openRawBridge(app, "newer-page");
    const again = await openRawBridge(app, "older-page");
    const answer = await firstBytes(again);
    assert.equal(answer[0] & 0x0f, 8, "a close frame");
    assert.equal(answer.readUInt16BE(2), 4001);
    // The newer page still drives the plug-ins.
    let received = "";
    const answered = new Promise((resolve) => newer.on("data", (chunk) => {
      received += chunk.toString("latin1");
      if (received.includes("still-the-newer")) resolve();
    }));
    newer.write(textFrame(JSON.stringify({ type: "exec", callbackId: "still-the-newer", service: "Test",
                                           action: "echo", args: [], seq: 1 })));
    await answered;
    for (const socket of [older, newer, again]) socket.destroy();
  });

  test("what waits for a client that reads nothing stays bounded", async (t) => {
    const since = app.lineCount();
    const socket = await openRawBridge(app);
    const peakBefore = resetPeak(app);
    socket.pause();  // reads nothing from here on
    let ended = false;
    socket.on("error", () => {});
    socket.on("close", () => { ended = true; });
    const filler = "x".repeat(256 * 1024);
    // Each request asks for an answer of its own size, so the client asks for this much.
    const asked = 256 * 1024 * 1024;
    let sent = 0;
    for (let seq = 1; !ended && sent < asked; ++seq) {
      const frame = textFrame(JSON.stringify({
        type: "exec", callbackId: "lagging", service: "Test", action: "echo", args: [filler], seq,
      }));
      sent += frame.length;
      if (!socket.write(frame)) await drainedOrClosed(socket);
    }
    // Every request is read and run, and the answers wait for it within the outbox's bound, the
    // oldest dropped; it is cut off once it has taken nothing for 10 s while far behind.
    await app.waitForOutput(cutOffLine, 60000, since);
    await app.waitForOutput(/Bridge: dropped \d+ messages \(\d+ bytes\) meant for the page/, 15000, since);
    const grown = peakResidentBytes(app) - peakBefore;
    t.diagnostic(`${(sent / 1048576).toFixed(0)} MiB of requests sent; peak memory grew by ${(grown / 1e6).toFixed(1)} MB`);
    if (measuresMemory) assert.ok(grown < 96 * 1024 * 1024, `peak memory grew by ${grown} bytes`);
    socket.destroy();
  });

  test("a connection that a newer one replaces is closed at once, without waiting behind writes it does not read",
       async (t) => {
    const peakBefore = resetPeak(app);
    // Each asks for an 8 MB answer and reads nothing.
    const frame = textFrame(JSON.stringify({
      type: "exec", callbackId: "big", service: "Test", action: "echo", args: ["x".repeat(8 * 1024 * 1024 - 256)],
      seq: 1,
    }));
    const sockets = [];
    for (let i = 0; i < 24; ++i) {
      const socket = await openRawBridge(app);
      socket.on("error", () => {});
      socket.pause();
      sockets.push(socket);
      await new Promise((resolve) => socket.write(frame, resolve));
    }
    // The newest reads its answer: every request before it has been answered by then.
    const newest = sockets[sockets.length - 1];
    await new Promise((resolve) => {
      let received = 0;
      newest.on("data", (chunk) => {
        received += chunk.length;
        if (received >= 8 * 1024 * 1024) resolve();
      });
      newest.resume();
    });
    const grown = peakResidentBytes(app) - peakBefore;
    t.diagnostic(`peak memory grew by ${(grown / 1e6).toFixed(1)} MB`);
    for (const socket of sockets) socket.destroy();
    if (measuresMemory) assert.ok(grown < 200 * 1024 * 1024, `peak memory grew by ${grown} bytes`);
  });
});

describe("connections beyond what the server takes", () => {
  function connect(port) {
    return new Promise((resolve, reject) => {
      const socket = net.connect(port, "127.0.0.1", () => resolve(socket));
      socket.once("error", reject);
    });
  }

  function closed(socket) {
    return new Promise((resolve) => {
      if (socket.destroyed) resolve();
      else socket.once("close", resolve);
    });
  }

  // Sends one HEAD request on a kept-alive connection: resolves to the response's status line.
  function head(socket, app, path, cookie) {
    return new Promise((resolve, reject) => {
      let received = "";
      const onData = (chunk) => {
        received += chunk;
        if (!received.includes("\r\n\r\n")) return;
        socket.off("data", onData);
        resolve(received.split("\r\n")[0]);
      };
      socket.on("data", onData);
      socket.once("close", () => reject(new Error(`closed before answering HEAD ${path}`)));
      socket.write(`HEAD ${path} HTTP/1.1\r\nHost: ${new URL(app.origin).host}\r\nCookie: ${cookie}\r\n\r\n`);
    });
  }

  test("idle strangers are closed within seconds and crowd out neither the page nor its connections", async () => {
    const app = await startTestHost();
    const held = [];
    try {
      const cookie = await pageCookie(app);
      const pageConnections = [];
      for (let i = 0; i < 3; ++i) {
        const socket = await connect(app.port);
        socket.setEncoding("utf8");
        held.push(socket);
        assert.equal(await head(socket, app, "/bridge.js", cookie), "HTTP/1.1 200 OK");
        pageConnections.push(socket);
      }
      for (let i = 0; i < 400; ++i) held.push(await connect(app.port));
      // One that starts a request and never ends it.
      const slow = await connect(app.port);
      held.push(slow);
      const slowSince = Date.now();
      slow.write(`GET /www/index.html HTTP/1.1\r\nHost: ${new URL(app.origin).host}\r\n`);

      const pageSince = Date.now();
      const page = await openApp(browser, app);
      assert.deepEqual(await exec(page, "Test", "count", []), { ok: true, message: 1 });
      const pageSeconds = (Date.now() - pageSince) / 1000;
      assert.ok(pageSeconds < 10, `the page took ${pageSeconds} s to load and answer`);
      await page.close();

      await closed(slow);
      const slowSeconds = (Date.now() - slowSince) / 1000;
      assert.ok(slowSeconds < 20, `an unfinished request held its connection for ${slowSeconds} s`);
      // Idle for longer than a stranger may be, the page's connections still serve it.
      for (const socket of pageConnections) {
        assert.equal(await head(socket, app, "/www/more/note.txt", cookie), "HTTP/1.1 200 OK");
      }
    } finally {
      for (const socket of held) socket.destroy();
      await app.stop();
    }
  });

  const cases = [
    { name: "the page's own connections fill every slot", admitted: 256, hold: 300, line: /256 connections are open/ },
    // Not under the sanitizers: with no descriptor left, UBSan cannot check a pointer's memory
    // and reports a false "invalid vptr" on Boost's error category, which ends the process.
    { name: "the process out of descriptors", maxOpenFiles: 64, hold: 100,
      line: /could not accept a connection \(Too many open files\)/, skip: process.env.TAVIO_SANITIZED === "1" },
  ];
  for (const { name, maxOpenFiles, admitted = 0, hold, line, skip } of cases) {
    test(`${name}: the page connects as soon as the held connections close`, { skip }, async () => {
      const app = await startTestHost({ maxOpenFiles });
      const held = [];
      try {
        const cookie = admitted ? await pageCookie(app) : "";
        for (let i = 0; i < hold; ++i) {
          const socket = await connect(app.port);
          held.push(socket);
          if (i < admitted) assert.equal(await head(socket, app, "/bridge.js", cookie), "HTTP/1.1 200 OK");
        }
        await app.waitForOutput(line);
        for (const socket of held) socket.destroy();
        const page = await openApp(browser, app);
        assert.deepEqual(await exec(page, "Test", "count", []), { ok: true, message: 1 });
        await page.close();
      } finally {
        for (const socket of held) socket.destroy();
        await app.stop();
      }
    });
  }
});
