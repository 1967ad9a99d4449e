// The bundle's defaults for the demo's forms. What changes per run (scripts/run's private broker,
// its log file) the application hands the page at run time as /page-settings.json.
window.demoSettings = {
  brokerHost: "127.0.0.1",
  brokerPort: 1883,
  userName: "alice",
};
