// A slow link between the browser and the application: a TCP proxy on another loopback
// address that passes the browser's bytes on at once and the application's bytes at a fixed
// rate. It reads from the application only as fast as it passes bytes on, so the
// application's socket fills as it does for a browser that takes bytes slowly.
"use strict";

const net = require("node:net");
const { performance } = require("node:perf_hooks");

const tickMs = 20;

// Passes what `from` sends on to `to` at bytesPerSecond, in pieces of one tick's worth, and
// ends `to` once `from` has ended and all of it has passed.
function paceInto(from, to, bytesPerSecond, counted) {
  const tickBytes = Math.max(1024, (bytesPerSecond * tickMs) / 1000);
  const pending = [];
  let pendingBytes = 0;
  let ended = false;
  let waiting = false;  // for the next tick or for `to` to drain
  let credit = 0;
  let last = performance.now();

  function step() {
    waiting = false;
    if (to.destroyed) return;
    const now = performance.now();
    // An idle link saves up no more than two ticks: it never bursts.
    credit = Math.min(2 * tickBytes, credit + ((now - last) * bytesPerSecond) / 1000);
    last = now;
    while (credit >= 1 && pendingBytes > 0) {
      const bytes = Math.min(Math.floor(credit), pending[0].length);
      const piece = pending[0].subarray(0, bytes);
      if (bytes === pending[0].length) pending.shift();
      else pending[0] = pending[0].subarray(bytes);
      pendingBytes -= bytes;
      credit -= bytes;
      counted(bytes);
      if (!to.write(piece)) {
        waiting = true;
        to.once("drain", step);
        return;
      }
    }
    if (pendingBytes > 0) {
      waiting = true;
      setTimeout(step, tickMs);
    } else if (ended) {
      to.end();
    } else {
      from.resume();
    }
  }

  from.on("data", (chunk) => {
    // Nothing more is read until this has passed.
    from.pause();
    pending.push(chunk);
    pendingBytes += chunk.length;
    if (!waiting) step();
  });
  from.on("end", () => {
    ended = true;
    if (!waiting) step();
  });
}

// Listens on listenHost:port and forwards each connection to targetHost:port. Each
// connection has a link of its own. Resolves to { host, port, bytesToBrowser(), close() }.
async function startSlowLink({ port, bytesPerSecond, listenHost = "127.0.0.2", targetHost = "127.0.0.1" }) {
  const sockets = new Set();
  let bytesToBrowser = 0;
  const track = (socket) => {
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
    socket.on("error", () => {});
    return socket;
  };
  const server = net.createServer({ allowHalfOpen: true }, (browserSide) => {
    track(browserSide);
    browserSide.pause();
    const appSide = track(net.connect({ host: targetHost, port, allowHalfOpen: true }));
    appSide.setNoDelay(true);
    browserSide.setNoDelay(true);
    appSide.once("connect", () => {
      browserSide.pipe(appSide);
      paceInto(appSide, browserSide, bytesPerSecond, (bytes) => { bytesToBrowser += bytes; });
    });
    // A reset on one side resets the other: what was on its way is lost with it.
    for (const [one, other] of [[appSide, browserSide], [browserSide, appSide]]) {
      one.on("close", (hadError) => {
        if (hadError || !one.readableEnded) other.destroy();
      });
    }
  });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, listenHost, resolve);
  });
  return {
    host: listenHost,
    port,
    bytesToBrowser: () => bytesToBrowser,
    close() {
      for (const socket of sockets) socket.destroy();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}

module.exports = { startSlowLink };
