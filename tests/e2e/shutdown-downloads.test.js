// The application ends promptly while downloads wait on a server that trickles or stalls:
// SIGINT (or SIGHUP, as when its terminal closes) with the page open exits with status 0 within
// the bound, leaves no temporary file and nothing under a download's final name, and the page is
// never told of a success. What a killed run left is removed at the next start.
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { spawn, execFileSync } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const readline = require("node:readline");
const { tempDir, removeDir, startApp, launchBrowser, openApp } = require("./lib/harness");

const python = fs.existsSync("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
const serverScript = path.join(__dirname, "..", "integration", "downloader", "http_test_server.py");
const demoBundle = path.join(__dirname, "..", "..", "examples", "demo.app");
const exitBoundMs = 10000;
const startedTimeoutMs = 20000;

// The download tests' server: /trickle/... sends one byte every 500 ms (a minute for the
// body), /stall/... sends nothing. Every request path goes to its log before the answer.
async function startSlowServer(dir) {
  const log = path.join(dir, "requests.log");
  fs.writeFileSync(log, "");
  fs.mkdirSync(path.join(dir, "root"));
  const child = spawn(python, [serverScript, "--root", path.join(dir, "root"), "--log", log],
                      { stdio: ["ignore", "pipe", "ignore"] });
  const port = await new Promise((resolve, reject) => {
    readline.createInterface({ input: child.stdout }).once("line", (line) => {
      const match = /^PORT (\d+)/.exec(line);
      if (match) resolve(Number(match[1])); else reject(new Error(`unexpected line ${line}`));
    });
    child.once("exit", (code) => reject(new Error(`test server exited (${code})`)));
  });
  return {
    url: (p) => `http://127.0.0.1:${port}${p}`,
    requests: () => fs.readFileSync(log, "utf8").split("\n").filter((line) => line !== "").length,
    stop: () => child.kill("SIGKILL"),
  };
}

function exited(child) {
  if (child.exitCode !== null || child.signalCode !== null) {
    return Promise.resolve({ code: child.exitCode, signal: child.signalCode });
  }
  return new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));
}

async function waitUntil(condition, what) {
  const deadline = Date.now() + startedTimeoutMs;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`not in time: ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// Every file under the folder, by path relative to it.
function filesUnder(folder) {
  return fs.readdirSync(folder, { recursive: true }).filter((name) => fs.statSync(path.join(folder, name)).isFile());
}

// Starts the page's calls without waiting for answers; each answer lands in window.answers.
function startCalls(page, calls) {
  return page.evaluate((calls) => {
    window.answers = [];
    for (const [action, argument] of calls) {
      bridge.exec((m) => window.answers.push({ action, ok: true, m }), (m) => window.answers.push({ action, ok: false, m }),
                  "Downloader", action, [argument]);
    }
  }, calls);
}

const notices = (count, server) => Array.from({ length: count },
                                             (_, i) => ["downloadNoitces", server.url(`/trickle/notice-${i}.png`)]);

// Each case: the page's calls, the file names they download into, how many requests are in
// flight before the signal, and the signal (SIGINT when none is named).
const cases = [
  { name: "8 trickling notice downloads", calls: (s) => notices(8, s), names: /^notice-\d+\.png$/, inFlight: 8 },
  { name: "8 trickling notice downloads", calls: (s) => notices(8, s), names: /^notice-\d+\.png$/, inFlight: 8,
    signal: "SIGHUP" },
  // More than the global queue runs at once: the rest are still queued at the signal.
  { name: "80 trickling notice downloads", calls: (s) => notices(80, s), names: /^notice-\d+\.png$/, inFlight: 8 },
  { name: "downloadFile of a trickling archive, on the main thread",
    calls: (s) => [["downloadFile", `${s.url("/trickle/site.zip")};${s.url("/photo.png")}`]],
    names: /^(site\.zip|photo\.png)$/, inFlight: 1 },
  { name: "downloadZips of a stalled archive, on the main thread",
    calls: (s) => [["downloadZips", `${s.url("/stall/first.zip")},${s.url("/trickle/second.zip")};`]],
    names: /^(first|second)\.zip$/, inFlight: 1 },
];

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

for (const testCase of cases) {
  const signal = testCase.signal || "SIGINT";
  test(`${signal} during ${testCase.name} exits with status 0 within ${exitBoundMs / 1000} s and leaves no part`, async (t) => {
    const dir = tempDir("slow-server");
    const server = await startSlowServer(dir);
    const app = await startApp({ bundle: demoBundle });
    const page = await openApp(browser, app);
    try {
      await startCalls(page, testCase.calls(server));
      await waitUntil(() => server.requests() >= testCase.inFlight, `${testCase.inFlight} requests at the server`);

      const end = exited(app.process);
      const signalled = Date.now();
      app.process.kill(signal);
      const outcome = await Promise.race([
        end, new Promise((resolve) => setTimeout(() => resolve({ code: "still running", signal: null }), exitBoundMs)),
      ]);
      assert.deepEqual(outcome, { code: 0, signal: null },
                       `the application did not end in time\n${app.output().split("\n").slice(-30).join("\n")}`);
      t.diagnostic(`ended ${Date.now() - signalled} ms after the signal`);

      const left = filesUnder(app.home).filter((file) => {
        const name = path.basename(file);
        return name.startsWith(".tavio-partial-") || testCase.names.test(name);
      });
      assert.deepEqual(left, [], "temporary files and half-written downloads");
      const successes = (await page.evaluate(() => window.answers)).filter((answer) => answer.ok);
      assert.deepEqual(successes, [], "the page was told of a success");
      assert.match(app.output(), /stopped by the exit/);
    } finally {
      await page.close();
      await app.stop();
      server.stop();
      removeDir(dir);
    }
  });
}

// A real zip archive, written by Python's zipfile: { "name": "content", ... }.
function writeZip(file, entries) {
  const script = "import json, sys, zipfile\n" +
    "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n" +
    "    for name, content in json.loads(sys.argv[2]).items(): z.writestr(name, content)\n";
  execFileSync(python, ["-c", script, file, JSON.stringify(entries)]);
}

// Two runs on one home: one is killed while it downloads, so its temporary file stays; the other
// has extracted and downloaded files whose names look temporary, and goes on downloading. The
// killed run's start and a third run's start leave those files alone; the third removes the killed
// run's temporary file and not the live run's, which ends at SIGHUP and removes its own.
test("a start removes what a killed run left and nothing that a live run on the same home writes or fetched",
     async () => {
  const dir = tempDir("slow-server");
  const home = tempDir("shared-home");
  const server = await startSlowServer(dir);
  // Notices and archives are downloaded into the Library folder itself.
  const library = path.join(home, "Library");
  const temporaries = () => fs.existsSync(library)
    ? fs.readdirSync(library).filter((name) => name.startsWith(".tavio-partial-")) : [];
  const userFiles = { "docs/.tmp-Report2024": "a report", "docs/.tmp-abcdefghij": "notes" };
  writeZip(path.join(dir, "root", ".tmp-abcdefghij"), userFiles);
  const fetched = {
    [path.join(library, ".tmp-abcdefghij")]: fs.readFileSync(path.join(dir, "root", ".tmp-abcdefghij"), "latin1"),
    ...Object.fromEntries(Object.entries(userFiles).map(
      ([name, content]) => [path.join(library, "Application Support", "www", name), content])),
  };
  const fetchedNow = () => Object.fromEntries(Object.keys(fetched).map(
    (file) => [file, fs.existsSync(file) ? fs.readFileSync(file, "latin1") : "(gone)"]));
  const runs = [];
  const pages = [];
  const start = async () => {
    const app = await startApp({ bundle: demoBundle, home });
    runs.push(app);
    pages.push(await openApp(browser, app));
    return { app, page: pages[pages.length - 1] };
  };
  try {
    const live = await start();
    await startCalls(live.page, [["downloadFile", server.url("/.tmp-abcdefghij")]]);
    await live.page.waitForFunction(() => window.answers.length === 1, null, { timeout: startedTimeoutMs });
    assert.deepEqual(await live.page.evaluate(() => window.answers),
                     [{ action: "downloadFile", ok: true, m: "extrace%20archive%20success" }]);
    assert.deepEqual(fetchedNow(), fetched, "the archive is cached and extracted");
    await startCalls(live.page, [["downloadNoitces", server.url("/trickle/live.png")]]);
    await waitUntil(() => temporaries().length === 1, "the live run's temporary file");
    const [livePart] = temporaries();

    const killed = await start();
    await startCalls(killed.page, [["downloadNoitces", server.url("/trickle/killed.png")]]);
    await waitUntil(() => temporaries().length === 2, "the killed run's temporary file");
    const [leftPart] = temporaries().filter((file) => file !== livePart);
    const killedEnd = exited(killed.app.process);
    killed.app.process.kill("SIGKILL");
    assert.deepEqual(await killedEnd, { code: null, signal: "SIGKILL" });
    assert.deepEqual(temporaries().sort(), [livePart, leftPart].sort(), "the killed run left its part");

    const next = await start();
    assert.deepEqual(temporaries(), [livePart], "only the killed run's part is removed");
    assert.deepEqual(fetchedNow(), fetched, "downloaded and extracted files stay, whatever their names");
    assert.ok(next.app.output().includes(`removed a temporary file that an ended run left: ${path.join(library, leftPart)}`),
              next.app.output());
    assert.ok(!next.app.output().includes(livePart));

    const liveEnd = exited(live.app.process);
    live.app.process.kill("SIGHUP");
    assert.deepEqual(await liveEnd, { code: 0, signal: null });
    assert.deepEqual(temporaries(), [], "the live run removed its own part as it ended");
  } finally {
    for (const page of pages) await page.close();
    for (const app of runs) await app.stop();
    server.stop();
    removeDir(dir);
    removeDir(home);
  }
});
