// The demo page: one small controller per panel, all talking to the native side through bridge.exec.
"use strict";

const Service = {
  push: "PushMessage",
  downloader: "Downloader",
  markers: "IsFileExist",
  sso: "SSO",
};

// The bundle's defaults (settings.js), then what the application was started with for this run
// (its page settings, such as scripts/run's private broker), which arrive a moment later.
const settings = Object.assign(
  { brokerHost: "127.0.0.1", brokerPort: 1883, userName: "alice", pushServer: "", logFile: "" },
  window.demoSettings || {});

// How long a login may stay unanswered before the page says so (a login the push server never
// answers gets no answer at all).
const loginPatienceMs = 5000;

const $ = (id) => document.getElementById(id);

// Form fields filled from the settings; this run's settings replace a value the user has not typed over.
const settingFields = [];

function fillFromSetting(input, key) {
  input.value = settings[key];
  settingFields.push({ input, key });
  input.addEventListener("input", () => { input.dataset.edited = "1"; }, { once: true });
}

async function loadRunSettings() {
  try {
    const response = await fetch("/page-settings.json", { cache: "no-store" });
    if (!response.ok) return;
    Object.assign(settings, await response.json());
  } catch (error) {
    return;  // none for this run: the bundle's defaults stay
  }
  for (const { input, key } of settingFields) {
    if (!input.dataset.edited && settings[key] !== undefined) input.value = settings[key];
  }
}

function describe(value) {
  if (value === undefined || value === null) return "null";
  return typeof value === "string" ? value : JSON.stringify(value);
}

function log(text, kind) {
  const item = document.createElement("li");
  if (kind) item.className = kind;
  const time = document.createElement("time");
  time.textContent = new Date().toLocaleTimeString();
  item.append(time, " ", text);
  $("log").prepend(item);
}

// Calls one page action; every answer is logged, then handed to the panel.
function call(service, action, args, onSuccess, onFailure) {
  log(`→ ${service}.${action} ${JSON.stringify(args)}`);
  bridge.exec(
    (message) => {
      log(`← ${service}.${action} ok: ${describe(message)}`, "ok");
      if (onSuccess) onSuccess(message);
    },
    (message) => {
      log(`← ${service}.${action} error: ${describe(message)}`, "error");
      if (onFailure) onFailure(message);
    },
    service, action, args);
}

function addMessage(list, message) {
  const item = document.createElement("li");
  const topic = document.createElement("strong");
  topic.textContent = message.destinationName;
  const details = document.createElement("span");
  details.className = "details";
  details.textContent = ` QoS ${message.qos}${message.retained ? ", retained" : ""}${message.duplicate ? ", duplicate" : ""}`;
  const payload = document.createElement("div");
  payload.className = "payload";
  payload.textContent = message.payload;
  item.append(topic, details, payload);
  list.prepend(item);
}

function noLoginAnswerHint() {
  const server = settings.pushServer ? ` at ${settings.pushServer}` : "";
  const logFile = settings.logFile ? ` (${settings.logFile})` : " (what tavio_app writes to its standard error)";
  return `No answer after ${loginPatienceMs / 1000} s: the push server${server} may not be running or may not ` +
    `accept connections. This login will get no answer; once the server is there, log in again. ` +
    `The application log${logFile} says what happened.`;
}

function pushPanel() {
  fillFromSetting($("push-user"), "userName");
  // Pushed messages arrive on this kept callback for as long as the page lives.
  call(Service.push, "setOnMessageArrivedListenerForLogin", [],
    (message) => addMessage($("push-messages"), message));

  let loginTimer = null;
  const showHint = (text) => {
    $("push-hint").textContent = text;
    $("push-hint").hidden = !text;
  };
  const showState = (message) => {
    clearTimeout(loginTimer);
    showHint("");
    $("push-state").textContent = message && message.STATE
      ? message.STATE + (message.Exception ? ` (${message.Exception})` : "")
      : describe(message);
  };
  $("push-login-form").addEventListener("submit", (event) => {
    event.preventDefault();
    $("push-state").textContent = "logging in…";
    showHint("");
    clearTimeout(loginTimer);
    loginTimer = setTimeout(() => {
      showHint(noLoginAnswerHint());
      log(noLoginAnswerHint(), "error");
    }, loginPatienceMs);
    call(Service.push, "loginPushService", [$("push-user").value], showState, showState);
  });
  $("push-logout").addEventListener("click", () => {
    clearTimeout(loginTimer);
    showHint("");
    $("push-state").textContent = "logging out…";
    call(Service.push, "logoutPushService", [], showState, showState);
  });
  $("push-topic-form").addEventListener("submit", (event) => {
    event.preventDefault();
    const topic = $("push-topic").value;
    call(Service.push, "subscribeTopic", [topic, Number($("push-topic-qos").value), { topic }]);
  });
  $("push-unsubscribe").addEventListener("click", () => {
    const topic = $("push-topic").value;
    call(Service.push, "unsubscribeTopic", [topic, { topic }]);
  });
  $("push-send-form").addEventListener("submit", (event) => {
    event.preventDefault();
    const message = {
      destinationName: $("push-send-topic").value,
      payload: $("push-send-payload").value,
      qos: 1,
      retained: false,
      duplicate: false,
    };
    call(Service.push, "sendInfo", [message, {}]);
  });
}

function mqttPanel() {
  let handle = null;
  fillFromSetting($("mqtt-host"), "brokerHost");
  fillFromSetting($("mqtt-port"), "brokerPort");

  const withClient = (action) => () => {
    if (handle === null) {
      log("Create a client first.", "error");
      return;
    }
    action(handle);
  };
  // Before the client is connected, a subscribe gets no answer and a message sent is answered but
  // never goes out: these buttons stay off until then, and the hint beside them says why.
  const needConnection = ["mqtt-subscribe", "mqtt-unsubscribe", "mqtt-send"].map($);
  const allowConnectedActions = (connected, reason) => {
    for (const button of needConnection) button.disabled = !connected;
    $("mqtt-hint").textContent = connected ? "" : `${reason} Subscribe, Unsubscribe and Send need a connected client.`;
    $("mqtt-hint").hidden = connected;
  };
  const showConnection = (text, connected = false) => {
    $("mqtt-handle").textContent = `${handle} (${text})`;
    allowConnectedActions(connected, text === "connecting…" ? "Waiting for the connection." : "Connect first.");
  };
  allowConnectedActions(false, "Create a client, then connect it.");

  $("mqtt-client-form").addEventListener("submit", (event) => {
    event.preventDefault();
    call(Service.push, "getClient", [$("mqtt-host").value, Number($("mqtt-port").value), "", ""], (newHandle) => {
      handle = newHandle;
      showConnection("not connected");
      call(Service.push, "setOnMessageArrivedCallback", [handle], (message) => addMessage($("mqtt-messages"), message));
      call(Service.push, "setOnMessageDeliveredCallback", [handle]);
      call(Service.push, "setOnConnectionLostCallback", [handle], (lost) =>
        showConnection(lost.errorCode === 0 ? "disconnected" : `connection lost: ${lost.errorMessage}`));
    });
  });
  $("mqtt-connect").addEventListener("click", withClient((client) => {
    showConnection("connecting…");
    // time-out 1 minute, clean session, no user or password, keep-alive 60 s, plain TCP
    call(Service.push, "connect", [client, 1, true, null, null, 60, null, 0, null, { client }],
      () => showConnection("connected", true),
      (failure) => showConnection(`connect failed: ${describe(failure && failure.message)}`));
  }));
  $("mqtt-disconnect").addEventListener("click", withClient((client) => {
    call(Service.push, "disconnect", [client, 1, {}]);
  }));
  $("mqtt-ack").addEventListener("click", () => call(Service.push, "acknowledgeReceipt", []));
  $("mqtt-topic-form").addEventListener("submit", (event) => {
    event.preventDefault();
    withClient((client) => {
      const topic = $("mqtt-topic").value;
      call(Service.push, "subscribe", [client, topic, Number($("mqtt-topic-qos").value), { topic }]);
    })();
  });
  $("mqtt-unsubscribe").addEventListener("click", withClient((client) => {
    const topic = $("mqtt-topic").value;
    call(Service.push, "unsubscribe", [client, topic, { topic }]);
  }));
  $("mqtt-send-form").addEventListener("submit", (event) => {
    event.preventDefault();
    withClient((client) => {
      const message = {
        destinationName: $("mqtt-send-topic").value,
        payload: $("mqtt-send-payload").value,
        qos: Number($("mqtt-send-qos").value),
        retained: $("mqtt-send-retained").checked,
        duplicate: false,
      };
      call(Service.push, "send", [client, message, {}]);
    })();
  });
}

function downloadsPanel() {
  // Download answers are percent-escaped texts.
  const show = (message) => {
    let text = describe(message);
    try { text = decodeURIComponent(text); } catch (ignored) { /* shown as it came */ }
    $("download-result").textContent = text;
  };
  const submit = (formId, action, argument) => {
    $(formId).addEventListener("submit", (event) => {
      event.preventDefault();
      $("download-result").textContent = "working…";
      call(Service.downloader, action, [argument()], show, show);
    });
  };
  submit("download-file-form", "downloadFile",
    () => `${$("download-archive").value};${$("download-attachment").value}`);
  submit("download-zips-form", "downloadZips",
    () => `${$("download-zips-archives").value};${$("download-zips-attachments").value}`);
  submit("download-notices-form", "downloadNoitces", () => $("download-notices-urls").value);
}

function markersPanel() {
  const show = (message) => { $("marker-result").textContent = describe(message); };
  const argument = () => [{ isExistUsername: $("marker-name").value }];
  $("marker-form").addEventListener("submit", (event) => {
    event.preventDefault();
    call(Service.markers, "fileExist", argument(), show, show);
  });
  $("marker-delete").addEventListener("click", () => call(Service.markers, "deleteFile", argument(), show, show));
}

function ssoPanel() {
  const show = (message) => { $("sso-result").textContent = describe(message); };
  $("sso-login").addEventListener("click", () => call(Service.sso, "login", [], show, show));
}

$("log-clear").addEventListener("click", () => { $("log").replaceChildren(); });
pushPanel();
mqttPanel();
downloadsPanel();
markersPanel();
ssoPanel();
loadRunSettings();
