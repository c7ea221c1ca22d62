// Browser tests of the page: src/ served as static files, driven in the system's Chromium.
const { defineConfig } = require('@playwright/test');
const { execFileSync } = require('node:child_process');
const path = require('node:path');

// The runner and each worker load this file; the port chosen by the runner travels to the
// workers through the environment, so all of them talk to the one server it started.
// The kernel hands out a free port, so parallel runs do not clash.
if (!process.env.TALKO_PAGE_PORT) {
  process.env.TALKO_PAGE_PORT = execFileSync('python3', [
    '-c',
    'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])',
  ])
    .toString()
    .trim();
}
const port = process.env.TALKO_PAGE_PORT;
const baseURL = `http://127.0.0.1:${port}`;

module.exports = defineConfig({
  testDir: './tests/page',
  // The page's pure functions run in node alone (tests/page/unit, through ctest).
  testIgnore: 'unit/**',
  outputDir: './test-results/page',
  workers: 2,
  fullyParallel: true,
  forbidOnly: !!process.env.CI,
  reporter: 'list',
  timeout: 20_000,
  expect: { timeout: 3_000 },
  webServer: {
    command: `python3 -m http.server ${port} --bind 127.0.0.1 --directory "${path.join(__dirname, 'src')}"`,
    url: `${baseURL}/index.html`,
    reuseExistingServer: false,
    stdout: 'ignore',
    stderr: 'ignore',
  },
  use: {
    baseURL,
    headless: true,
    viewport: { width: 380, height: 520 },
    launchOptions: { executablePath: '/usr/bin/chromium' },
  },
});
