// What a new user meets first: the demo page across two runs that keep one home, a login to a
// push server that is not there, and the errors of the command lines. With
// E2E_WRITE_SCREENSHOT=1 it also writes the README's picture of the demo page to docs/.
"use strict";

const { test, describe, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { spawnSync } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const { demoBundleFor, startApp, startBroker, launchBrowser, openApp, tempDir, removeDir } = require("./lib/harness");

const repository = path.join(__dirname, "..", "..");
const demoBundle = path.join(repository, "examples", "demo.app");
const screenshot = path.join(repository, "docs", "demo-page.png");
const waitMs = 10000;

// The demo against one broker, with the page settings scripts/run hands over.
function startDemo(broker, bundle, home) {
  const settings = { userName: "alice", pushServer: broker.hostPort, logFile: "/var/log/e2e/app.log",
                     brokerHost: broker.host, brokerPort: broker.port };
  return startApp({ bundle, home, args: ["--page-settings", JSON.stringify(settings)] });
}

async function waitForText(page, selector, text) {
  await page.locator(selector).filter({ hasText: text }).waitFor({ timeout: waitMs });
}

// The page's MQTT client form takes this run's broker port once the page settings arrive.
async function waitForPortField(page, port) {
  await page.waitForFunction((wanted) => document.getElementById("mqtt-port").value === wanted, String(port),
                             { timeout: waitMs });
}

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

describe("two runs that keep one home", () => {
  const home = tempDir("kept-home");
  const brokers = [];
  const bundles = [];
  before(async () => {
    for (let run = 0; run < 2; ++run) {
      brokers.push(await startBroker());
      bundles.push(demoBundleFor(brokers[run].hostPort));
    }
  });
  after(async () => {
    for (const bundle of bundles) bundle.remove();
    for (const broker of brokers) await broker.stop();
    removeDir(home);
  });

  test("the second run's page talks to the second run's broker and keeps the first run's marker", async () => {
    const first = await startDemo(brokers[0], bundles[0].bundle, home);
    try {
      const page = await openApp(browser, first);
      await waitForPortField(page, brokers[0].port);
      await page.locator("#marker-name").fill("kept-across-runs");
      await page.locator("#marker-check").click();
      await waitForText(page, "#marker-result", '{"fileExist":"0"}');
      await page.close();
    } finally {
      await first.stop();
    }

    const second = await startDemo(brokers[1], bundles[1].bundle, home);
    try {
      const page = await openApp(browser, second);
      await waitForPortField(page, brokers[1].port);
      await page.locator("#mqtt-create").click();
      // Connect asks for the handle that create answers with: a click before the answer is refused.
      await waitForText(page, "#mqtt-handle", "(not connected)");
      await page.locator("#mqtt-connect").click();
      await waitForText(page, "#mqtt-handle", "(connected)");

      await page.locator("#marker-name").fill("kept-across-runs");
      await page.locator("#marker-check").click();
      await waitForText(page, "#marker-result", '{"fileExist":"1"}');

      await page.locator("#push-login").click();
      await waitForText(page, "#push-state", "loginSuccess");
      const published = spawnSync("mosquitto_pub", [
        "-h", brokers[1].host, "-p", String(brokers[1].port), "-q", "1", "-t", "TAVIO/demo/USERS/alice/news",
        "-m", '{"messageId":"demo-1","content":"Hello alice"}']);
      assert.equal(published.status, 0, String(published.stderr));
      await page.locator("#push-messages li", { hasText: "Hello alice" }).waitFor({ timeout: waitMs });

      if (process.env.E2E_WRITE_SCREENSHOT === "1") {
        await page.locator("#mqtt-subscribe").click();
        await page.locator("#log li", { hasText: "subscribe ok" }).waitFor({ timeout: waitMs });
        await page.locator("#mqtt-send-payload").fill("Hello, broker");  // a font for every machine
        await page.locator("#mqtt-send").click();
        await page.locator("#mqtt-messages li").first().waitFor({ timeout: waitMs });
        await page.locator("#sso-login").click();
        await waitForText(page, "#sso-result", "user_name");
        // The notification banners would cover the page's title.
        await page.evaluate(() => document.getElementById("bridge-banners")?.remove());
        await page.setViewportSize({ width: 1280, height: 800 });
        fs.mkdirSync(path.dirname(screenshot), { recursive: true });
        await page.screenshot({ path: screenshot, fullPage: true });
      }
      await page.close();
    } finally {
      await second.stop();
    }
  });
});

describe("a push server that is not there", () => {
  let demo;
  let app;
  before(async () => {
    const nobody = await startBroker();
    await nobody.stop();  // its port is now closed
    demo = demoBundleFor(nobody.hostPort);
    app = await startDemo(nobody, demo.bundle);
  });
  after(async () => {
    await app.stop();
    demo.remove();
  });

  test("the page says, after a while without an answer, where to look", async () => {
    const page = await openApp(browser, app);
    await page.locator("#push-login").click();
    const hint = page.locator("#push-hint");
    await hint.waitFor({ state: "visible", timeout: 30000 });
    const text = await hint.innerText();
    assert.match(text, /No answer/);
    assert.ok(text.includes("/var/log/e2e/app.log"), text);
    assert.match(text, /push server at 127\.0\.0\.1:\d+/);
    assert.equal(await page.locator("#push-state").innerText(), "logging in…");
    await page.close();
  });
});

describe("command-line errors", () => {
  const emptyFolder = tempDir("empty-bundle");
  const plainFile = path.join(emptyFolder, "a-file");
  fs.writeFileSync(plainFile, "");
  after(() => removeDir(emptyFolder));

  function nonEmptyLines(text) {
    return text.split("\n").filter((line) => line.trim() !== "");
  }

  test("the application tells each error in one line, with the usage only for an unknown flag", () => {
    const cases = [
      { args: ["--bundle", emptyFolder], error: /is not an application bundle: it has no Info\.plist/ },
      { args: ["--bundle", demoBundle, "--port", "99999"], error: /--port needs a number from 0 to 65535, got: 99999/ },
      { args: ["--bundle", demoBundle, "--page-settings", "[1]"], error: /--page-settings needs a JSON object/ },
      { args: ["--bundle", demoBundle, "--home"], error: /--home needs a value/ },
      { args: ["--bundel", demoBundle], error: /unknown argument: --bundel/, usage: true },
    ];
    for (const { args, error, usage } of cases) {
      const result = spawnSync(process.env.E2E_TAVIO_APP, args, { encoding: "utf8", timeout: waitMs });
      assert.equal(result.status, 2, args.join(" "));
      const lines = nonEmptyLines(result.stderr);
      assert.match(lines[0], error);
      if (usage) assert.match(result.stderr, /Usage: tavio_app/);
      else assert.equal(lines.length, 1, result.stderr);
    }
  });

  test("scripts/run checks its arguments before it installs or builds anything", () => {
    const cases = [
      { args: ["--port", "99999"], error: /--port needs a number from 0 to 65535, got: 99999/ },
      { args: ["--port", "eighty"], error: /--port needs a number/ },
      { args: ["--bundle", emptyFolder], error: /is not an application bundle: it has no Info\.plist/ },
      { args: ["--bundle", path.join(emptyFolder, "missing")], error: /no bundle folder at/ },
      { args: ["--home", plainFile], error: /--home must be a folder/ },
      { args: ["--bogus"], error: /unknown argument: --bogus/, usage: true },
    ];
    for (const { args, error, usage } of cases) {
      const result = spawnSync(path.join(repository, "scripts", "run"), args, { encoding: "utf8", timeout: waitMs });
      assert.equal(result.status, 1, args.join(" "));
      assert.equal(result.stdout, "", "nothing built or started");
      const lines = nonEmptyLines(result.stderr);
      assert.match(lines.at(-1), error);
      if (usage) assert.match(result.stderr, /--bundle DIR/);
      else assert.equal(lines.length, 1, result.stderr);
    }
  });
});
