// Shared pieces of the browser tests: start the application binary (or the bridge test host)
// and read its URL line, start a private mosquitto, launch Debian's headless Chromium with a
// fresh profile, and open the application's page.
"use strict";

const { spawn } = require("node:child_process");
const fs = require("node:fs");
const net = require("node:net");
const os = require("node:os");
const path = require("node:path");
const readline = require("node:readline");
const { chromium } = (() => {
  try {
    return require("playwright-core");
  } catch (error) {
    throw new Error("playwright-core is not installed: run scripts/install-e2e-deps");
  }
})();

const chromiumPath = process.env.E2E_CHROMIUM || "/usr/bin/chromium";
const chromiumFlags = [
  "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync",
];
const fixtures = path.join(__dirname, "..", "fixtures");
const startTimeoutMs = 15000;

function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `tavio-e2e-${prefix}-`));
}

function removeDir(dir) {
  fs.rmSync(dir, { recursive: true, force: true });
}

function requireBinary(variable) {
  const binary = process.env[variable];
  if (!binary || !fs.existsSync(binary)) {
    throw new Error(`${variable} must name the built binary (ctest sets it); got ${binary || "nothing"}`);
  }
  return binary;
}

function stopProcess(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const force = setTimeout(() => child.kill("SIGKILL"), 3000);
    child.once("exit", () => {
      clearTimeout(force);
      resolve();
    });
    child.kill("SIGTERM");
  });
}

// Starts an application binary that prints "URL: http://<host>:<port>/?secret=..." once
// it serves. Options: binary (default $E2E_TAVIO_APP), bundle, home (default: a fresh folder,
// removed by stop()), args (more flags), maxOpenFiles (its descriptor limit), launcher (a
// command that starts the binary, as ["nohup"]). Resolves to
// { url, origin, port, secret, home, output(), lineCount(), waitForOutput(pattern, timeoutMs,
// since), stop() }; rejects with the program's output when it exits or prints no URL.
async function startApp(options = {}) {
  const binary = options.binary || requireBinary("E2E_TAVIO_APP");
  const ownHome = !options.home;
  const home = options.home || tempDir("home");
  const args = ["--bundle", options.bundle, "--home", home, "--port", String(options.port || 0),
                ...(options.args || [])];
  const [program, programArgs] = options.maxOpenFiles
    ? ["sh", ["-c", 'ulimit -n "$0" && exec "$@"', String(options.maxOpenFiles), binary, ...args]]
    : [binary, args];
  const command = options.launcher
    ? [options.launcher[0], [...options.launcher.slice(1), program, ...programArgs]]
    : [program, programArgs];
  const child = spawn(...command, { stdio: ["ignore", "pipe", "pipe"], env: { ...process.env, ...options.env } });
  const lines = [];
  readline.createInterface({ input: child.stderr }).on("line", (line) => lines.push(line));
  const stdout = readline.createInterface({ input: child.stdout });

  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => fail(new Error("no URL line in time")), startTimeoutMs);
    function fail(error) {
      clearTimeout(timer);
      child.kill("SIGKILL");
      reject(new Error(`${path.basename(binary)}: ${error.message}\n${lines.join("\n")}`));
    }
    stdout.on("line", (line) => {
      lines.push(line);
      const match = /^URL: (\S+)/.exec(line);
      if (match) {
        clearTimeout(timer);
        resolve(match[1]);
      }
    });
    child.once("exit", (code, signal) => fail(new Error(`exited (${code ?? signal}) before serving`)));
    child.once("error", fail);
  });

  const parsed = new URL(url);
  return {
    url,
    origin: parsed.origin,
    port: Number(parsed.port),
    secret: parsed.searchParams.get("secret"),
    home,
    process: child,
    output: () => lines.join("\n"),
    // How many lines the program has written so far.
    lineCount: () => lines.length,
    // Resolves once a line of the program's output from line `since` on matches; rejects after
    // timeoutMs.
    async waitForOutput(pattern, timeoutMs = startTimeoutMs, since = 0) {
      const deadline = Date.now() + timeoutMs;
      while (!lines.slice(since).some((line) => pattern.test(line))) {
        if (Date.now() > deadline) throw new Error(`no output line matching ${pattern}\n${lines.join("\n")}`);
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    },
    async stop() {
      await stopProcess(child);
      if (ownHome) removeDir(home);
    },
  };
}

// The bridge's own test application with a bundle from fixtures/ (by folder name or path).
function startTestHost(options = {}) {
  const bundle = options.bundle && path.isAbsolute(options.bundle)
    ? options.bundle : path.join(fixtures, options.bundle || "bridge-test.app");
  return startApp({ ...options, bundle, binary: requireBinary("E2E_BRIDGE_TEST_HOST") });
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function canConnect(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, "127.0.0.1");
    socket.once("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.once("error", () => resolve(false));
  });
}

// A private mosquitto on a free loopback port. Resolves to { host, port, hostPort, stop() }.
async function startBroker() {
  const dir = tempDir("broker");
  const port = await freePort();
  const config = [
    "per_listener_settings false", "allow_anonymous true", "persistence false",
    // Started as root, mosquitto would drop to its own user and lose access to our files.
    ...(process.getuid && process.getuid() === 0 ? ["user root"] : []),
    `listener ${port} 127.0.0.1`,
  ];
  fs.writeFileSync(path.join(dir, "mosquitto.conf"), config.join("\n") + "\n");
  const child = spawn("mosquitto", ["-c", path.join(dir, "mosquitto.conf")], { stdio: ["ignore", "ignore", "pipe"] });
  let output = "";
  child.stderr.on("data", (chunk) => { output += chunk; });
  const deadline = Date.now() + startTimeoutMs;
  while (!(await canConnect(port))) {
    if (child.exitCode !== null || Date.now() > deadline) {
      child.kill("SIGKILL");
      removeDir(dir);
      throw new Error(`mosquitto did not start on port ${port}\n${output}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return {
    host: "127.0.0.1",
    port,
    hostPort: `127.0.0.1:${port}`,
    async stop() {
      await stopProcess(child);
      removeDir(dir);
    },
  };
}

// Debian's Chromium, headless, with a fresh profile and any more flags in args. Resolves to
// { context, signalRenderers(signal), close() }.
async function launchBrowser({ args = [] } = {}) {
  const profile = tempDir("profile");
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    args: [...chromiumFlags, ...args],
  });
  return {
    context,
    // Stops (SIGSTOP) or continues (SIGCONT) every renderer process of this browser: a page
    // whose renderer is stopped takes nothing more from its sockets, as on a device that
    // suspended it. A frozen page lifecycle is not enough: its renderer still takes in what
    // arrives.
    signalRenderers(signal) {
      const pids = rendererPids(profile);
      if (pids.length === 0) throw new Error(`found no renderer process of the browser with the profile ${profile}`);
      for (const pid of pids) {
        try { process.kill(pid, signal); } catch { /* gone meanwhile */ }
      }
      return pids;
    },
    async close() {
      await context.close();
      removeDir(profile);
    },
  };
}

// The renderer processes of the browser that runs with this profile folder. Chromium rewrites
// a child's command line as one text with spaces between the arguments, so an argument is
// found in the text with a space or NUL (or an end) on either side.
function rendererPids(profile) {
  const hasArgument = (command, argument) => {
    const escaped = argument.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
    return new RegExp(`(^|[\\0 ])${escaped}($|[\\0 ])`).test(command);
  };
  const pids = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const command = fs.readFileSync(`/proc/${entry}/cmdline`, "utf8");
      if (hasArgument(command, "--type=renderer") && hasArgument(command, `--user-data-dir=${profile}`)) {
        pids.push(Number(entry));
      }
    } catch { /* gone meanwhile */ }
  }
  return pids;
}

// Opens the URL a person opens. With waitForMainPage (the default) it waits until the
// start page has replaced the splash and the bridge is connected.
async function openApp(browser, app, { waitForMainPage = true } = {}) {
  const page = await browser.context.newPage();
  await page.goto(app.url);
  if (waitForMainPage) {
    await page.waitForURL(/\/www\//, { timeout: startTimeoutMs });
    await waitForBridge(page);
  }
  return page;
}

async function waitForBridge(page) {
  await page.waitForFunction(() => window.bridge && window.bridge.connectionState === "open",
                             null, { timeout: startTimeoutMs });
}

// Runs one page action and resolves with the first answer: { ok: true, message } from the
// success callback or { ok: false, message } from the failure callback.
function exec(page, service, action, args) {
  return page.evaluate(([service, action, args]) => new Promise((resolve) => {
    bridge.exec((message) => resolve({ ok: true, message }), (message) => resolve({ ok: false, message }),
                service, action, args);
  }), [service, action, args]);
}

// Waits for the shell's alert and returns its locator with the texts it shows.
async function waitForAlert(page) {
  const alert = page.locator(".bridge-alert");
  await alert.waitFor({ state: "visible" });
  return {
    alert,
    title: await alert.locator(".bridge-alert-title").innerText(),
    message: await alert.locator(".bridge-alert-message").innerText(),
    button: await alert.locator(".bridge-alert-button").innerText(),
  };
}

// A copy of the demo bundle whose push server is the given "host:port", as scripts/run makes
// one; remove() deletes it.
function demoBundleFor(hostPort) {
  const dir = tempDir("demo-bundle");
  const bundle = path.join(dir, "demo.app");
  fs.cpSync(path.join(__dirname, "..", "..", "..", "examples", "demo.app"), bundle, { recursive: true });
  const config = path.join(bundle, "TavioSDK.plist");
  fs.writeFileSync(config, fs.readFileSync(config, "utf8").replace(
    /(<key>TavioSDK_Push_PlugIn_ServerURL<\/key>\s*<string>)[^<]*(<\/string>)/, `$1${hostPort}$2`));
  return { bundle, remove: () => removeDir(dir) };
}

module.exports = {
  demoBundleFor, chromiumFlags, fixtures, tempDir, removeDir, startApp, startTestHost, startBroker, launchBrowser,
  openApp, waitForBridge, waitForAlert, exec, freePort,
};
