// The downloader driven from the demo page: archives and attachments from a loopback HTTP
// server land in the content folder, and the page can load what was extracted.
"use strict";

const { test, describe, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { spawn, execFileSync } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const readline = require("node:readline");
const { tempDir, removeDir, startApp, launchBrowser, openApp, exec } = require("./lib/harness");

const python = fs.existsSync("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
const serverScript = path.join(__dirname, "..", "integration", "downloader", "http_test_server.py");
const demoBundle = path.join(__dirname, "..", "..", "examples", "demo.app");

// A real zip archive, written by Python's zipfile: { "name": "content", ... }.
function writeZip(file, entries) {
  const script = "import json, sys, zipfile\n" +
    "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n" +
    "    for name, content in json.loads(sys.argv[2]).items(): z.writestr(name, content)\n";
  execFileSync(python, ["-c", script, file, JSON.stringify(entries)]);
}

// The download tests' HTTP server on a free loopback port, serving files from root.
// A file of the page's content folder, fetched by the page as its browser fetches it.
function fetchText(page, path) {
  return page.evaluate((path) => fetch(path).then((response) => response.text()), path);
}

async function startFileServer(root) {
  const child = spawn(python, [serverScript, "--root", root, "--log", path.join(root, "..", "requests.log")],
                      { stdio: ["ignore", "pipe", "inherit"] });
  const port = await new Promise((resolve, reject) => {
    readline.createInterface({ input: child.stdout }).once("line", (line) => {
      const match = /^PORT (\d+)/.exec(line);
      if (match) resolve(Number(match[1])); else reject(new Error(`unexpected line ${line}`));
    });
    child.once("exit", (code) => reject(new Error(`test server exited (${code})`)));
  });
  return { url: (p) => `http://127.0.0.1:${port}${p}`, stop: () => child.kill("SIGKILL") };
}

describe("downloader through the page", () => {
  let browser;
  let files;
  let server;
  let app;
  let page;

  before(async () => {
    files = tempDir("downloads");
    fs.mkdirSync(path.join(files, "root"));
    writeZip(path.join(files, "root", "site.zip"), {
      "fetched/hello.html": "<p id=hello>from the archive</p>",
      "default/images/data/attachments/.keep": "",
    });
    fs.writeFileSync(path.join(files, "root", "photo.png"), "photo bytes");
    fs.writeFileSync(path.join(files, "root", "notice.png"), "notice bytes");
    server = await startFileServer(path.join(files, "root"));
    browser = await launchBrowser();
    app = await startApp({ bundle: demoBundle });
    page = await openApp(browser, app);
  });
  after(async () => {
    if (page) await page.close();
    if (app) await app.stop();
    if (browser) await browser.close();
    if (server) server.stop();
    removeDir(files);
  });

  test("downloadFile extracts the archive into the content folder and moves the attachment", async () => {
    const answer = await exec(page, "Downloader", "downloadFile",
                              [`${server.url("/site.zip")};${server.url("/photo.png")}`]);
    assert.deepEqual(answer, { ok: true, message: "extrace%20archive%20success" });

    const library = path.join(app.home, "Library");
    assert.ok(fs.existsSync(path.join(library, "site.zip")), "the archive stays cached");
    assert.ok(!fs.existsSync(path.join(library, "photo.png")), "the attachment left the cache");
    await page.goto(new URL("/www/fetched/hello.html", app.origin).href);
    assert.equal(await page.locator("#hello").innerText(), "from the archive");
    assert.equal(await fetchText(page, "/www/default/images/data/attachments/photo.png"), "photo bytes");
    await page.goBack();
    await page.waitForFunction(() => window.bridge && window.bridge.connectionState === "open");
  });

  test("downloadZips answers an error when no archive could be extracted", async () => {
    const answer = await exec(page, "Downloader", "downloadZips",
                              [`${server.url("/status/404/gone.zip")};${server.url("/photo.png")}`]);
    assert.deepEqual(answer, { ok: false, message: "Could%20not%20extract%20archive" });
  });

  test("downloadNoitces answers success after fetching in the background, a 404 included", async () => {
    const answer = await exec(page, "Downloader", "downloadNoitces",
                              [`${server.url("/notice.png")},${server.url("/status/404/missing.png")}`]);
    assert.deepEqual(answer, { ok: true, message: "extract%20archive%20success" });
    assert.equal(await fetchText(page, "/www/default/images/data/attachments/notice.png"), "notice bytes");
    assert.ok(fs.existsSync(path.join(app.home, "Library", "notice.png")), "notices are copied, not moved");
  });
});
