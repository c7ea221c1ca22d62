// A stand-in for the shell's bridge: it defines the one global the page takes its call from,
// records every call, and answers each one only when the test says so (or at once, for the
// commands given an automatic answer).
const { expect } = require('@playwright/test');

// Runs inside the page, before the page's own scripts.
function defineBridge(auto) {
  const calls = [];
  const pending = [];
  window.__bridge = { calls, pending };
  window.__TALKO__ = {
    invoke(cmd, args) {
      calls.push({ cmd, args: args === undefined ? '(none)' : JSON.parse(JSON.stringify(args)) });
      const answer = auto[cmd];
      if (answer) {
        return 'error' in answer ? Promise.reject(answer.error) : Promise.resolve(answer.value);
      }
      return new Promise((resolve, reject) => pending.push({ cmd, resolve, reject }));
    },
  };
}

class FakeBridge {
  constructor(page) {
    this.page = page;
  }

  // auto: { command: { value } | { error } } answered at once; every other call waits.
  static async install(page, auto = {}) {
    await page.addInitScript(defineBridge, auto);
    return new FakeBridge(page);
  }

  // Every call so far, in order, as { cmd, args }; only those of one command if cmd is given.
  async calls(cmd) {
    const all = await this.page.evaluate(() => window.__bridge.calls);
    return cmd ? all.filter((c) => c.cmd === cmd) : all;
  }

  async pendingCount(cmd) {
    return this.page.evaluate((c) => window.__bridge.pending.filter((p) => p.cmd === c).length, cmd);
  }

  // Answers the oldest unanswered call of cmd; fails the test if the page never made one.
  async resolve(cmd, value = null) {
    await this.settle(cmd, true, value);
  }

  // Rejects the oldest unanswered call of cmd with a plain string, as the shell does.
  async reject(cmd, text) {
    await this.settle(cmd, false, text);
  }

  async settle(cmd, ok, value) {
    await expect
      .poll(() => this.pendingCount(cmd), { message: `the page made no unanswered "${cmd}" call` })
      .toBeGreaterThan(0);
    await this.page.evaluate(
      ([c, isOk, v]) => {
        const pending = window.__bridge.pending;
        const [call] = pending.splice(
          pending.findIndex((p) => p.cmd === c),
          1,
        );
        if (isOk) call.resolve(v);
        else call.reject(v);
      },
      [cmd, ok, value],
    );
  }
}

// Freezes the page's timers before it loads; the test moves time with page.clock.runFor.
async function freezeClock(page) {
  await page.clock.install({ time: new Date('2025-03-03T09:00:00') });
  await page.clock.pauseAt(new Date('2025-03-03T10:00:00'));
}

// Opens the page on the record screen: the startup check answers "logged in".
async function openRecordScreen(page, { frozenClock = false } = {}) {
  if (frozenClock) await freezeClock(page);
  const bridge = await FakeBridge.install(page, { is_logged_in: { value: true } });
  await page.goto('/index.html');
  await expect(page.locator('#rec')).toBeVisible();
  return bridge;
}

// Opens the page on the login screen: the startup check answers "logged out".
async function openLoginScreen(page, { frozenClock = false } = {}) {
  if (frozenClock) await freezeClock(page);
  const bridge = await FakeBridge.install(page, { is_logged_in: { value: false } });
  await page.goto('/index.html');
  await expect(page.locator('#login')).toBeVisible();
  return bridge;
}

module.exports = { FakeBridge, freezeClock, openLoginScreen, openRecordScreen };
