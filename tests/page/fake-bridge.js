// A stand-in for the shell's bridge: it defines the one global the page takes its call from,
// records every call, and answers each one only when the test says so (or at once, for the
// commands given an automatic answer).
//
// Behind it sits a small model of the native side for what the page asks on its own: the
// recording's clock and sources (recording_status), the upload in flight (upload_progress) and
// the held meetings (unsent_meetings). The recording runs from the moment the test lets
// start_record succeed until the page calls stop_record, on the page's clock, so a frozen clock
// moves it too. Polled commands are counted rather than listed, so call lists stay readable.
const { expect } = require('@playwright/test');

const POLLED = ['recording_status', 'upload_progress'];

// What the native side says of a source it finds in trouble, in the words of its one table; a
// test gives a source one of these (with a level) where it wants a warning shown.
const SOURCE_WARNINGS = {
  micSilent: { state: 'silent', problem: true, warning: 'Микрофон не слышно — проверьте, что он включён' },
  micNone: { state: 'none', problem: true, warning: 'Микрофон не найден — запись идёт без него' },
  micLost: { state: 'lost', problem: true, warning: 'Микрофон отключился — запись идёт без него' },
  systemNone: { state: 'none', problem: true, warning: 'Звук компьютера не записывается' },
  systemLost: { state: 'lost', problem: true, warning: 'Звук компьютера не записывается' },
};

// Longer than the page's polling period while recording: within it the page has asked again
// and shows what the native side says.
const TICK = 100;

// Runs inside the page, before the page's own scripts.
function defineBridge({ auto, manual, recordedSeconds }) {
  const calls = [];
  const pending = [];
  const polls = { recording_status: 0, upload_progress: 0 };
  const native = {
    // A recording already running when the page loads, as after the page was loaded again.
    startedAt: recordedSeconds === undefined ? null : Date.now() - recordedSeconds * 1000,
    mic: { state: 'ok', level: -100, problem: false },
    system: { state: 'ok', level: -100, problem: false },
    // The native side asks whether the meeting is over, in these words.
    quiet: false,
    quietQuestion: 'Похоже, встреча закончилась: 15 минут тишины',
    echo: 'none',
    progress: null,
    unsent: [],
  };
  const modelled = {
    recording_status: () =>
      native.startedAt === null
        ? null
        : {
            seconds: (Date.now() - native.startedAt) / 1000,
            quiet_prompt: native.quiet,
            ...(native.quiet ? { quiet_question: native.quietQuestion } : {}),
            mic: { ...native.mic },
            system: { ...native.system },
            echo: native.echo,
          },
    upload_progress: () => (native.progress ? { ...native.progress } : null),
    unsent_meetings: () => native.unsent.map((m) => ({ ...m })),
  };
  const onAnswer = (cmd, ok) => {
    if (cmd === 'start_record' && ok) native.startedAt = Date.now();
  };
  window.__bridge = { calls, pending, polls, native, onAnswer };
  window.__TALKO__ = {
    invoke(cmd, args) {
      if (cmd in polls) polls[cmd] += 1;
      else calls.push({ cmd, args: args === undefined ? '(none)' : JSON.parse(JSON.stringify(args)) });
      // The capture ends when the stop is asked for, long before the upload answers.
      if (cmd === 'stop_record') native.startedAt = null;
      const answer = auto[cmd];
      if (answer) {
        onAnswer(cmd, !('error' in answer));
        return 'error' in answer ? Promise.reject(answer.error) : Promise.resolve(answer.value);
      }
      if (cmd in modelled && !manual.includes(cmd)) return Promise.resolve(modelled[cmd]());
      return new Promise((resolve, reject) => pending.push({ cmd, resolve, reject }));
    },
  };
}

class FakeBridge {
  constructor(page) {
    this.page = page;
  }

  // auto: { command: { value } | { error } } answered at once; manual: modelled commands that
  // wait for the test instead; every other call waits. recordedSeconds: the native side is
  // already recording, for that long, when the page loads.
  static async install(page, auto = {}, { manual = [], recordedSeconds } = {}) {
    await page.addInitScript(defineBridge, { auto, manual, recordedSeconds });
    return new FakeBridge(page);
  }

  // Every call so far, in order, as { cmd, args }; only those of one command if cmd is given.
  // Polled commands are not listed (see pollCount).
  async calls(cmd) {
    const all = await this.page.evaluate(() => window.__bridge.calls);
    return cmd ? all.filter((c) => c.cmd === cmd) : all;
  }

  // How often the page has asked a polled command.
  async pollCount(cmd) {
    if (!POLLED.includes(cmd)) throw new Error(`${cmd} is not a polled command`);
    return this.page.evaluate((c) => window.__bridge.polls[c], cmd);
  }

  // Sets the running recording's native clock to s seconds from now on.
  async setRecordedSeconds(s) {
    await this.page.evaluate((sec) => {
      window.__bridge.native.startedAt = Date.now() - sec * 1000;
    }, s);
  }

  // Changes the modelled native side: { mic, system (each { state, level, problem, warning }), echo, quiet, quietQuestion, progress, unsent } (any of them).
  async setNative(changes) {
    await this.page.evaluate((c) => Object.assign(window.__bridge.native, c), changes);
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
        window.__bridge.onAnswer(c, isOk);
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

// Starts a recording from the record screen: the native side accepts it.
async function startRecording(page, bridge) {
  await page.click('#startBtn');
  await bridge.resolve('start_record');
  await expect(page.locator('#stopBtn')).toBeVisible();
}

// Logs in from the login screen: the native side accepts it.
async function logIn(page, bridge) {
  await page.fill('#email', 'ivan@company.ru');
  await page.fill('#pass', 'secret');
  await page.click('#loginBtn');
  await bridge.resolve('login');
  await expect(page.locator('#rec')).toBeVisible();
}

// Calls a function one of the page's modules exports, as the page itself would: importing the
// module answers the instance the page already runs, with its state.
function callPage(page, file, name, ...args) {
  return page.evaluate(async ([f, n, a]) => (await import(`/${f}`))[n](...a), [file, name, args]);
}

module.exports = { TICK, SOURCE_WARNINGS, FakeBridge, callPage, logIn, startRecording, freezeClock, openLoginScreen, openRecordScreen };
