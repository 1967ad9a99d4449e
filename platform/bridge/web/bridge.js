// The page's side of the native bridge: bridge.exec(success, fail, service, action, args)
// sends a command over the WebSocket and routes the native side's results to the callbacks.
// It also draws the shell's own chrome: the splash screen until start-up completes, alerts,
// banners for local notifications, and a notice while the application cannot be reached or
// no longer knows the page's link. A lost connection is made again, and nothing is lost with
// it: both sides number what they send and keep it until the other side confirms it. The
// native side sends [number, message]; the page confirms the last one it handled now and then
// and names it when it connects again, and drops a number it has handled already. The page's
// commands carry "seq"; the native side runs each once and answers which it took.
// web/LINK.md tells the whole protocol.
(function () {
  "use strict";
  if (window.bridge && window.bridge.exec) return;

  const secretKey = "tavio.bridge.secret";
  const replacedCloseCode = 4001;
  // The UTF-8 size of the largest command the application takes; it fills the number in.
  const maxCommandBytes = __MAXIMUM_COMMAND_BYTES__;
  // A command that this many connections in a row ended without taking is given up.
  const connectionsPerCommand = 5;

  // The secret comes with the URL a person opens; pages of the application that link to one
  // another keep it for the tab.
  function findSecret() {
    const fromUrl = new URLSearchParams(location.search).get("secret");
    try {
      if (fromUrl) sessionStorage.setItem(secretKey, fromUrl);
      return fromUrl || sessionStorage.getItem(secretKey) || "";
    } catch (error) {
      return fromUrl || "";
    }
  }

  function randomHex(length) {
    const bytes = new Uint8Array(length);
    crypto.getRandomValues(bytes);
    return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  }

  const secret = findSecret();
  // Names this page load when it connects again, so that the native side sends on what it had
  // not yet written to it (it is no secret: the connection still needs the secret).
  const pageId = randomHex(16);
  // Ids stay unique across reloads, so that a result for an older page's callback never
  // reaches a newer page's.
  const callbackPrefix = "cb" + randomHex(6) + "-";
  let callbackCounter = 0;
  const callbacks = new Map();
  let socket = null;
  let connectionState = "connecting";
  let connectionNumber = 0;
  let everOpened = false;
  let leaving = false;
  let lastState = null;

  // ---- commands and results ----

  // The page's numbered messages, kept until the native side says it took them.
  let nextCommandNumber = 1;
  const unconfirmedCommands = [];
  // The native side's numbered messages: the last one handled here, and the last one confirmed.
  let handledThrough = 0;
  let confirmedThrough = 0;
  let bytesSinceConfirmation = 0;
  let confirmTimer = null;
  // Confirmations go out once this much has been handled or this long after the first
  // message not yet confirmed, so that they cost little.
  const confirmAfterBytes = 1024 * 1024;
  const confirmAfterMs = 200;
  // Tells the native side that the page is there even while a long message is on its way and
  // the native side's pings wait behind it.
  const keepAliveMs = 15000;

  // The UTF-8 size of a command's text, counted only where it could be over the limit.
  function commandBytes(text) {
    if (text.length * 3 <= maxCommandBytes) return text.length;
    return new TextEncoder().encode(text).length;
  }

  // Sends a numbered command, kept until the native side took it. Answers the command's size
  // when it is too large to send, else 0.
  function send(message, callbackId) {
    if (connectionState !== "open" && connectionState !== "connecting") return 0;
    message.seq = nextCommandNumber;
    const text = JSON.stringify(message);
    const bytes = commandBytes(text);
    if (bytes > maxCommandBytes) return bytes;
    nextCommandNumber += 1;
    const command = { number: message.seq, text: text, callbackId: callbackId, sentOn: 0, endedConnections: 0 };
    unconfirmedCommands.push(command);
    if (connectionState === "open") sendCommand(command);
    return 0;
  }

  function sendCommand(command) {
    command.sentOn = connectionNumber;
    socket.send(command.text);
  }

  // The oldest command not taken was sent on a connection that ended: after a few such ends in
  // a row it is given up, so that no command is sent again without end.
  function commandOutlivedConnection() {
    const oldest = unconfirmedCommands[0];
    if (!oldest || oldest.sentOn !== connectionNumber) return;
    oldest.endedConnections += 1;
    if (oldest.endedConnections < connectionsPerCommand) return;
    unconfirmedCommands.shift();
    failCallback(oldest.callbackId, "The application did not take this command: " + connectionsPerCommand +
                 " connections in a row ended before it did");
  }

  function failCallback(callbackId, text) {
    const entry = callbackId && callbacks.get(callbackId);
    if (!entry) return;
    callbacks.delete(callbackId);
    if (typeof entry.fail !== "function") return;
    setTimeout(() => {
      try {
        entry.fail(text);
      } catch (error) {
        console.error("bridge: a callback threw", error);
      }
    }, 0);
  }

  function commandsTaken(through) {
    while (unconfirmedCommands.length && unconfirmedCommands[0].number <= through) unconfirmedCommands.shift();
  }

  function sendHandled() {
    confirmedThrough = handledThrough;
    socket.send(JSON.stringify({ type: "handled", through: handledThrough }));
  }

  function confirmNow() {
    clearTimeout(confirmTimer);
    confirmTimer = null;
    bytesSinceConfirmation = 0;
    if (connectionState === "open" && handledThrough !== confirmedThrough) sendHandled();
  }

  function confirmSoon(bytes) {
    bytesSinceConfirmation += bytes;
    if (bytesSinceConfirmation >= confirmAfterBytes) confirmNow();
    else if (!confirmTimer) confirmTimer = setTimeout(confirmNow, confirmAfterMs);
  }

  setInterval(() => { if (connectionState === "open") sendHandled(); }, keepAliveMs);
  // A page that goes (the splash giving way to the start page, a reload) says what it had.
  window.addEventListener("pagehide", () => {
    leaving = true;
    confirmNow();
  });

  function exec(success, fail, service, action, args) {
    let callbackId = "INVALID";
    if (typeof success === "function" || typeof fail === "function") {
      callbackId = callbackPrefix + ++callbackCounter;
      callbacks.set(callbackId, { success: success, fail: fail });
    }
    const tooLarge = send({ type: "exec", callbackId: callbackId, service: service, action: action,
                            args: args === undefined ? [] : args }, callbackId);
    if (tooLarge) {
      failCallback(callbackId, "The command is too large: " + tooLarge + " bytes, more than the " + maxCommandBytes +
                   " bytes that the application takes");
    }
  }

  // Status 1 calls success, 0 nothing, any other status fail; the callback stays only while
  // keep is set.
  function deliver(callbackId, status, message, keep) {
    const entry = callbacks.get(callbackId);
    if (!entry) {
      // A result the page asked for but has no callback for: the application logs it.
      if (typeof callbackId === "string" && callbackId !== "INVALID") send({ type: "unrouted", callbackId: callbackId });
      return;
    }
    if (!keep) callbacks.delete(callbackId);
    const callback = status === 1 ? entry.success : status === 0 ? null : entry.fail;
    if (typeof callback !== "function") return;
    try {
      callback(message);
    } catch (error) {
      console.error("bridge: a callback threw", error);
    }
  }

  function receive(event) {
    let parsed;
    try {
      parsed = JSON.parse(event.data);
    } catch (error) {
      console.error("bridge: unreadable message from the native side");
      return;
    }
    if (!Array.isArray(parsed)) {
      if (parsed && parsed.type === "taken") commandsTaken(parsed.through);
      return;
    }
    const [number, message] = parsed;
    if (!(number > handledThrough)) return;  // handled before the connection was made again
    handledThrough = number;
    handle(message || {});
    confirmSoon(event.data.length);
  }

  function handle(message) {
    switch (message.type) {
      case "success": {
        const result = message.result || {};
        deliver(message.callbackId, result.status, result.message, result.keepCallback === true);
        break;
      }
      case "result":
        deliver(message.callbackId, message.status, message.message, message.keep === 1 || message.keep === true);
        break;
      case "state":
        applyState(message);
        break;
      case "banner":
        whenBodyReady(() => showBanner(message.banner || {}));
        break;
    }
  }

  function reportVisibility() {
    send({ type: "visibility", visible: document.visibilityState === "visible" });
  }

  // ---- the connection ----

  // Waits before connecting again after a failed try, longer each time up to the last.
  const retryDelaysMs = [250, 500, 1000, 2000, 4000];
  let failedTries = 0;

  function connect() {
    const scheme = location.protocol === "https:" ? "wss://" : "ws://";
    // A page load that had a connection says so: the application then never takes it for a
    // new one, which would run its kept commands again.
    const attempt = new WebSocket(scheme + location.host + "/bridge?secret=" + encodeURIComponent(secret) +
                                  "&page=" + pageId + "&handled=" + handledThrough + (everOpened ? "&resume=1" : ""));
    let opened = false;
    socket = attempt;
    connectionState = "connecting";
    attempt.addEventListener("open", () => {
      opened = true;
      everOpened = true;
      connectionNumber += 1;
      failedTries = 0;
      connectionState = "open";
      confirmedThrough = handledThrough;  // named when connecting
      hideConnectionNotice();
      // In their order, before anything newer.
      for (const command of unconfirmedCommands) sendCommand(command);
      reportVisibility();
    });
    attempt.addEventListener("message", receive);
    attempt.addEventListener("close", (event) => {
      if (event.code === replacedCloseCode) {
        connectionState = "replaced";
        unconfirmedCommands.length = 0;
        if (!leaving) {
          showConnectionNotice("This page was replaced",
                               "A newer page of the application took over: another tab, or this page loaded " +
                               "again. This one no longer does anything; reload it to use it here.");
        }
        return;
      }
      if (opened) commandOutlivedConnection();
      // Commands sent until the next connection opens wait for it.
      connectionState = "connecting";
      if (opened) {
        setTimeout(connect, retryDelaysMs[0]);
        return;
      }
      failedTries += 1;
      checkSecret();
    });
  }

  // A refused connection: either the application is not answering (try again) or it no
  // longer knows this page's secret, because the link is wrong or from an earlier run.
  function checkSecret() {
    fetch("/bridge?secret=" + encodeURIComponent(secret), { cache: "no-store" }).then(
      (response) => {
        if (response.status === 403) {
          connectionState = "refused";
          unconfirmedCommands.length = 0;
          showConnectionNotice("This page's link is wrong or out of date",
                               "The application makes a new link each time it starts. " +
                               "Open the URL that the application printed when it started.");
          return;
        }
        retryLater();
      },
      retryLater);
  }

  function retryLater() {
    showConnectionNotice("Lost the connection to the application",
                         "Trying again… If the application was restarted, open the URL that it printed.");
    setTimeout(connect, retryDelaysMs[Math.min(failedTries, retryDelaysMs.length) - 1]);
  }

  document.addEventListener("visibilitychange", reportVisibility);

  // ---- chrome ----

  const isShellPage = document.documentElement.hasAttribute("data-bridge-shell");
  const shownAlerts = new Set();

  function whenBodyReady(work) {
    if (document.body) work();
    else document.addEventListener("DOMContentLoaded", work, { once: true });
  }

  function element(tag, id, className, text) {
    const node = document.createElement(tag);
    if (id) node.id = id;
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function applyState(state) {
    lastState = state;
    if (isShellPage && state.startPage) {
      // The web view takes the splash's place.
      leaving = true;
      location.replace(state.startPage + (secret ? "?secret=" + encodeURIComponent(secret) : ""));
      return;
    }
    if (state.appName && isShellPage) document.title = state.appName;
    whenBodyReady(() => {
      showSplash(isShellPage && state.splash, state.appName || "");
      for (const alert of state.alerts || []) showAlert(alert);
    });
  }

  function showSplash(visible, appName) {
    let splash = document.getElementById("bridge-splash");
    if (!visible) {
      if (splash) splash.remove();
      return;
    }
    if (!splash) {
      splash = element("div", "bridge-splash");
      splash.setAttribute("role", "status");
      Object.assign(splash.style, {
        position: "fixed", inset: "0", zIndex: "2147483000", display: "flex", flexDirection: "column",
        alignItems: "center", justifyContent: "center", gap: "12px",
        background: "linear-gradient(160deg, #1d4e89, #0b2545)", color: "#fff",
        font: "16px system-ui, sans-serif",
      });
      splash.append(element("div", null, "bridge-splash-name"), element("div", null, "bridge-splash-note", "Starting…"));
      splash.firstChild.style.font = "600 28px system-ui, sans-serif";
      document.body.append(splash);
    }
    splash.querySelector(".bridge-splash-name").textContent = appName;
  }

  // Covers the page: while it shows, the page's controls get no answer.
  function showConnectionNotice(title, text) {
    whenBodyReady(() => {
      if (connectionState === "open") return;
      let notice = document.getElementById("bridge-connection-notice");
      if (!notice) {
        notice = element("div", "bridge-connection-notice");
        notice.setAttribute("role", "alert");
        Object.assign(notice.style, {
          position: "fixed", inset: "0", zIndex: "2147483500", display: "flex", flexDirection: "column",
          alignItems: "center", justifyContent: "center", gap: "8px", padding: "20px", textAlign: "center",
          background: "rgba(244, 245, 247, 0.96)", color: "#111", font: "16px system-ui, sans-serif",
        });
        notice.append(element("h1", null, "bridge-connection-notice-title"),
                      element("p", null, "bridge-connection-notice-text"));
        notice.firstChild.style.fontSize = "22px";
        document.body.append(notice);
      }
      notice.querySelector(".bridge-connection-notice-title").textContent = title;
      notice.querySelector(".bridge-connection-notice-text").textContent = text;
    });
  }

  function hideConnectionNotice() {
    const notice = document.getElementById("bridge-connection-notice");
    if (notice) notice.remove();
  }

  function showAlert(alert) {
    if (shownAlerts.has(alert.id)) return;
    shownAlerts.add(alert.id);
    const overlay = element("div", null, "bridge-alert");
    overlay.setAttribute("role", "alertdialog");
    Object.assign(overlay.style, {
      position: "fixed", inset: "0", zIndex: "2147483600", display: "flex", alignItems: "center",
      justifyContent: "center", background: "rgba(0, 0, 0, 0.4)", font: "15px system-ui, sans-serif",
    });
    const box = element("div");
    Object.assign(box.style, {
      background: "#fff", color: "#111", borderRadius: "12px", minWidth: "260px", maxWidth: "80vw",
      padding: "18px 20px 12px", textAlign: "center", boxShadow: "0 8px 30px rgba(0, 0, 0, 0.3)",
    });
    const title = element("h2", null, "bridge-alert-title", alert.title);
    title.style.margin = "0 0 8px";
    title.style.fontSize = "17px";
    const text = element("p", null, "bridge-alert-message", alert.message);
    text.style.margin = "0 0 14px";
    text.style.whiteSpace = "pre-wrap";
    const button = element("button", null, "bridge-alert-button", alert.button);
    button.type = "button";
    Object.assign(button.style, { font: "600 15px system-ui, sans-serif", padding: "6px 24px", cursor: "pointer" });
    button.addEventListener("click", () => {
      overlay.remove();
      send({ type: "dismissAlert", id: alert.id });
    });
    box.append(title, text, button);
    overlay.append(box);
    document.body.append(overlay);
    button.focus();
  }

  function bannerArea() {
    let area = document.getElementById("bridge-banners");
    if (!area) {
      area = element("div", "bridge-banners");
      Object.assign(area.style, {
        position: "fixed", top: "8px", left: "50%", transform: "translateX(-50%)", zIndex: "2147483300",
        display: "flex", flexDirection: "column", gap: "6px", width: "min(420px, 94vw)",
        font: "14px system-ui, sans-serif",
      });
      document.body.append(area);
    }
    return area;
  }

  function showBanner(banner) {
    const item = element("div", null, "bridge-banner");
    item.setAttribute("role", "status");
    Object.assign(item.style, {
      background: "rgba(250, 250, 250, 0.97)", color: "#111", borderRadius: "10px", padding: "10px 14px",
      boxShadow: "0 4px 16px rgba(0, 0, 0, 0.25)", cursor: "pointer",
    });
    const title = element("div", null, "bridge-banner-title", banner.title || (lastState && lastState.appName) || "");
    title.style.fontWeight = "600";
    item.append(title, element("div", null, "bridge-banner-body", banner.body || ""));
    item.addEventListener("click", () => item.remove());
    bannerArea().append(item);
    setTimeout(() => item.remove(), 8000);
  }

  window.bridge = Object.freeze({
    exec: exec,
    get connectionState() { return connectionState; },
  });
  connect();
})();
