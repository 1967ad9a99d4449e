// The application a person runs: tavio_app with the demo bundle in a real browser, driven
// through the demo page's own controls.
"use strict";

const { test, describe, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { spawnSync } = require("node:child_process");
const fs = require("node:fs");
const net = require("node:net");
const path = require("node:path");
const {
  startApp, startBroker, launchBrowser, openApp, waitForAlert, tempDir, removeDir, freePort,
} = require("./lib/harness");

const demoBundle = path.join(__dirname, "..", "..", "examples", "demo.app");

// A copy of the demo bundle whose push server entry names the given "host:port".
function demoBundleFor(hostPort) {
  const dir = tempDir("demo");
  const bundle = path.join(dir, "demo.app");
  fs.cpSync(demoBundle, bundle, { recursive: true });
  const config = path.join(bundle, "TavioSDK.plist");
  const text = fs.readFileSync(config, "utf8").replace(
    /(<key>TavioSDK_Push_PlugIn_ServerURL<\/key>\s*<string>)[^<]*(<\/string>)/, `$1${hostPort}$2`);
  fs.writeFileSync(config, text);
  const [host, port] = hostPort.split(":");
  fs.writeFileSync(path.join(bundle, "www", "settings.js"),
                   `window.demoSettings = { brokerHost: "${host}", brokerPort: ${port}, userName: "alice" };\n`);
  return { bundle, remove: () => removeDir(dir) };
}

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

describe("the demo page", () => {
  let broker;
  let demo;
  let app;
  let page;
  before(async () => {
    broker = await startBroker();
    demo = demoBundleFor(broker.hostPort);
    app = await startApp({ bundle: demo.bundle });
    page = await openApp(browser, app);
    await page.locator("#push").waitFor({ state: "visible" });
  });
  after(async () => {
    await page.close();
    await app.stop();
    demo.remove();
    await broker.stop();
  });

  async function markerAction(button, expected) {
    await page.locator(button).click();
    await page.locator("#marker-result").filter({ hasText: expected }).waitFor();
  }

  test("a marker answers 0, then 1; deleting answers 1, then 0; then it is new again", async () => {
    const markerFile = path.join(app.home, "Library", "Application Support", "www", "e2e-marker.plist");
    await page.locator("#marker-name").fill("e2e-marker");
    await markerAction("#marker-check", '{"fileExist":"0"}');
    assert.ok(fs.existsSync(markerFile));
    await markerAction("#marker-check", '{"fileExist":"1"}');
    await markerAction("#marker-delete", '{"deleteFiles":"1"}');
    assert.ok(!fs.existsSync(markerFile));
    await markerAction("#marker-delete", '{"deleteFiles":"0"}');
    await markerAction("#marker-check", '{"fileExist":"0"}');
  });

  test("a marker name that leaves the content folder is refused", async () => {
    await page.locator("#marker-name").fill("../escaped");
    await markerAction("#marker-check", "must not hold");
    assert.ok(!fs.existsSync(path.join(app.home, "Library", "Application Support", "escaped.plist")));
  });

  test("single sign-on answers user_name -1", async () => {
    await page.locator("#sso-login").click();
    await page.locator("#sso-result").filter({ hasText: '{"user_name":"-1"}' }).waitFor();
  });

  test("a logged-in user sees a message pushed to their topic", async () => {
    await page.locator("#push-user").fill("e2e-user");
    await page.locator("#push-login").click();
    await page.locator("#push-state").filter({ hasText: "loginSuccess" }).waitFor();

    const published = spawnSync("mosquitto_pub", [
      "-h", broker.host, "-p", String(broker.port), "-q", "1",
      "-t", "TAVIO/demo/USERS/e2e-user/news", "-m", '{"messageId":"e2e-1","content":"Hello e2e"}',
    ]);
    assert.equal(published.status, 0, String(published.stderr));
    await page.locator("#push-messages li", { hasText: "Hello e2e" }).waitFor();
    assert.match(await page.locator("#push-messages li").first().innerText(), /TAVIO\/demo\/USERS\/e2e-user\/news/);
  });

  // Whether Subscribe, Unsubscribe and Send are each off, and the hint beside them (null when hidden).
  function connectedActions() {
    return {
      off: ["mqtt-subscribe", "mqtt-unsubscribe", "mqtt-send"].map((id) => document.getElementById(id).disabled),
      hint: document.getElementById("mqtt-hint").hidden ? null : document.getElementById("mqtt-hint").textContent,
    };
  }
  const allOff = [true, true, true];
  const needsConnection = "Subscribe, Unsubscribe and Send need a connected client.";

  test("the page's own MQTT client connects, receives what it sends and disconnects; Subscribe, Unsubscribe and " +
       "Send are off, with the reason beside them, whenever it is not connected", async () => {
    assert.deepEqual(await page.evaluate(connectedActions),
                     { off: allOff, hint: `Create a client, then connect it. ${needsConnection}` });
    await page.locator("#mqtt-create").click();
    await page.locator("#mqtt-handle").filter({ hasText: `tcp://127.0.0.1:${broker.port}:velmatro001 (not connected)` })
      .waitFor();
    assert.deepEqual(await page.evaluate(connectedActions), { off: allOff, hint: `Connect first. ${needsConnection}` });
    // Read in the click's own task, before any answer can arrive: the moment a quick user presses on.
    const connecting = await page.evaluate(`(() => {
      document.getElementById("mqtt-connect").click();
      return { status: document.getElementById("mqtt-handle").textContent, ...(${connectedActions})() };
    })()`);
    assert.deepEqual(connecting, { status: `tcp://127.0.0.1:${broker.port}:velmatro001 (connecting…)`, off: allOff,
                                   hint: `Waiting for the connection. ${needsConnection}` });
    await page.locator("#mqtt-handle").filter({ hasText: "(connected)" }).waitFor();
    assert.deepEqual(await page.evaluate(connectedActions), { off: [false, false, false], hint: null });
    await page.locator("#mqtt-topic").fill("e2e/#");
    await page.locator("#mqtt-subscribe").click();
    await page.locator("#log li", { hasText: 'subscribe ok: {"invocationContext":{"topic":"e2e/#"}}' }).waitFor();
    await page.locator("#mqtt-send-topic").fill("e2e/hello");
    await page.locator("#mqtt-send-payload").fill("你好");
    await page.locator("#mqtt-send").click();
    await page.locator("#mqtt-messages li", { hasText: "你好" }).waitFor();
    await page.locator("#mqtt-disconnect").click();
    await page.locator("#mqtt-handle").filter({ hasText: "(disconnected)" }).waitFor();
    assert.deepEqual(await page.evaluate(connectedActions), { off: allOff, hint: `Connect first. ${needsConnection}` });
  });
});

describe("start-up", () => {
  test("a bundle without a web application shows the ERROR alert", async () => {
    const dir = tempDir("no-www");
    fs.copyFileSync(path.join(demoBundle, "Info.plist"), path.join(dir, "Info.plist"));
    const app = await startApp({ bundle: dir });
    try {
      const page = await openApp(browser, app, { waitForMainPage: false });
      const { title, message, button } = await waitForAlert(page);
      assert.equal(title, "ERROR");
      assert.match(message, /www/);
      assert.equal(button, "OK");
      await page.close();
    } finally {
      await app.stop();
      removeDir(dir);
    }
  });
});

describe("a wrong or old link", () => {
  const problem = /link is wrong or out of date[\s\S]*Open the URL that the application printed/;

  test("the demo page from an earlier run says its link is out of date, as does a wrong link", async () => {
    const port = await freePort();
    const home = tempDir("kept-home");
    let app = await startApp({ bundle: demoBundle, home, port });
    const page = await openApp(browser, app);
    const tab = await browser.context.newPage();
    try {
      await page.locator("#push").waitFor({ state: "visible" });
      await app.stop();
      app = await startApp({ bundle: demoBundle, home, port });
      const notice = page.locator("#bridge-connection-notice");
      await notice.filter({ hasText: "wrong or out of date" }).waitFor();
      assert.match(await notice.innerText(), problem);

      const earlierUrl = new URL(page.url());
      for (const url of [`${app.origin}/`, `${app.origin}/?secret=${earlierUrl.searchParams.get("secret")}`]) {
        const response = await tab.goto(url);
        assert.equal(response.status(), 403, url);
        assert.match(await tab.locator("body").innerText(), problem, url);
      }
      // This run's link works in the same browser.
      await tab.goto(app.url);
      await tab.locator("#push").waitFor({ state: "visible" });
    } finally {
      await tab.close();
      await page.close();
      await app.stop();
      removeDir(home);
    }
  });
});

describe("command line", () => {
  function run(args) {
    return spawnSync(process.env.E2E_TAVIO_APP, args, { encoding: "utf8", timeout: 10000 });
  }

  test("--help prints the flags and succeeds", () => {
    const result = run(["--help"]);
    assert.equal(result.status, 0);
    for (const flag of ["--bundle", "--home", "--port", "--help"]) assert.ok(result.stdout.includes(flag), flag);
  });

  test("a missing bundle, a bad flag and a busy port are told plainly", async () => {
    const missing = run(["--bundle", "/nonexistent/demo.app"]);
    assert.equal(missing.status, 2);
    assert.match(missing.stderr, /no application bundle at \/nonexistent\/demo\.app/);

    const unknown = run(["--bundel", demoBundle]);
    assert.equal(unknown.status, 2);
    assert.match(unknown.stderr, /unknown argument: --bundel/);

    const listener = net.createServer();
    await new Promise((resolve) => listener.listen(0, "127.0.0.1", resolve));
    const home = tempDir("busy");
    try {
      const busy = run(["--bundle", demoBundle, "--home", home, "--port", String(listener.address().port)]);
      assert.equal(busy.status, 1);
      assert.match(busy.stderr, /port \d+ on 127\.0\.0\.1 is busy/);
      assert.equal(busy.stdout, "", "no URL line for a port it cannot serve");
    } finally {
      listener.close();
      removeDir(home);
    }
  });
});
