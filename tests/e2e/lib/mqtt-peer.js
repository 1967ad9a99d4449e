// The browser tests' own MQTT side, with mosquitto's command-line clients: publishing, and an
// independent subscriber that records what crosses the broker.
"use strict";

const assert = require("node:assert/strict");
const { spawn, spawnSync } = require("node:child_process");
const readline = require("node:readline");

const waitMs = 10000;

function publish(broker, topic, payload, qos = 1) {
  const result = spawnSync("mosquitto_pub", ["-h", broker.host, "-p", String(broker.port), "-q", String(qos),
                                             "-t", topic, "-m", payload]);
  assert.equal(result.status, 0, String(result.stderr));
}

// Publishes a file's bytes, for payloads too large for a command line.
function publishFile(broker, topic, file, qos = 1) {
  const result = spawnSync("mosquitto_pub", ["-h", broker.host, "-p", String(broker.port), "-q", String(qos),
                                             "-t", topic, "-f", file]);
  assert.equal(result.status, 0, String(result.stderr));
}

// One mosquitto_pub that publishes each line written to it as a message on topic, for a steady
// stream without a process per message. end() resolves once it has published them all and exited.
function linePublisher(broker, topic, qos = 1) {
  const child = spawn("mosquitto_pub", ["-h", broker.host, "-p", String(broker.port), "-q", String(qos), "-t", topic, "-l"],
                      { stdio: ["pipe", "ignore", "pipe"] });
  let errors = "";
  child.stderr.on("data", (chunk) => { errors += chunk; });
  const exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve(code ?? signal)));
  return {
    send: (line) => child.stdin.write(line + "\n"),
    async end() {
      child.stdin.end();
      assert.equal(await exited, 0, errors);
    },
  };
}

async function until(condition, what, timeoutMs = waitMs) {
  const deadline = Date.now() + timeoutMs;
  while (!(await condition())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// An independent subscriber: every message as { topic, length (bytes), text }.
async function wirePeer(broker, topics) {
  const args = ["-h", broker.host, "-p", String(broker.port), "-F", "%t %l %x"];
  for (const topic of [...topics, "e2e/probe"]) args.push("-t", topic);
  const child = spawn("mosquitto_sub", args, { stdio: ["ignore", "pipe", "inherit"] });
  const messages = [];
  readline.createInterface({ input: child.stdout }).on("line", (line) => {
    const [topic, length, hex = ""] = line.split(" ");
    messages.push({ topic, length: Number(length), text: Buffer.from(hex, "hex").toString("utf8") });
  });
  // Live once its own probe comes back.
  await until(() => {
    publish(broker, "e2e/probe", "probe", 0);
    return messages.some((m) => m.topic === "e2e/probe");
  }, "the wire peer's subscription");
  return {
    messages,
    async waitFor(topic, timeoutMs = waitMs) {
      await until(() => messages.some((m) => m.topic === topic), `a message on ${topic}`, timeoutMs);
      return messages.find((m) => m.topic === topic);
    },
    stop: () => child.kill("SIGKILL"),
  };
}

module.exports = { publish, publishFile, linePublisher, until, wirePeer, waitMs };
