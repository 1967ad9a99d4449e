// Defaults of the demo's forms; scripts/run rewrites this file in its copy of the bundle.
window.demoSettings = {
  brokerHost: "127.0.0.1",
  brokerPort: 1883,
  userName: "alice",
};
