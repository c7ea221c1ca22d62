// While recording: the two level meters, the source warnings, the honest timer, and the polling
// behind them (rate, one question at a time, stopping when nothing live is on screen).
const { test, expect } = require('@playwright/test');
const { TICK, SOURCE_WARNINGS, FakeBridge, freezeClock, openRecordScreen, startRecording } = require('./fake-bridge');

const { micSilent, micNone, micLost, systemNone, systemLost } = SOURCE_WARNINGS;
const DANGER = 'rgb(226, 59, 59)';
const ECHO_HINT = 'Убираем эхо от динамиков — с наушниками запись будет чище';

// The horizontal scale of a bar as drawn (1 = full).
async function barScale(page, id) {
  return page.evaluate((i) => new DOMMatrix(getComputedStyle(document.getElementById(i)).transform).a, id);
}

test('meters: labelled, shown only while recording, the level drawn on a 60 dB scale', async ({ page }) => {
  const bridge = await openRecordScreen(page, { frozenClock: true });
  await expect(page.locator('#meters')).toBeHidden();
  await startRecording(page, bridge);
  await expect(page.locator('#meters')).toBeVisible();
  await expect(page.locator('#meters .meter-label')).toHaveText(['Микрофон', 'Звук компьютера']);

  const levels = [
    // [dBFS, drawn share]; the floor and anything below the scale show an empty bar.
    [-100, 0],
    [-75, 0],
    [-60, 0],
    [-30, 0.5],
    [-6, 0.9],
    [0, 1],
    [3, 1],
    ['loud', 0],
  ];
  for (const [db, share] of levels) {
    await bridge.setNative({ mic: { state: 'ok', level: db }, system: { state: 'ok', level: -60 } });
    await page.clock.runFor(TICK);
    expect([db, await barScale(page, 'micLevel')]).toEqual([db, share]);
  }
  // The two sources are drawn apart: the system meter follows its own level.
  await bridge.setNative({ mic: { state: 'ok', level: -12 }, system: { state: 'ok', level: -45 } });
  await page.clock.runFor(TICK);
  expect([await barScale(page, 'micLevel'), await barScale(page, 'systemLevel')]).toEqual([0.8, 0.25]);

  await page.click('#stopBtn');
  await expect(page.locator('#meters')).toBeHidden();

  // A new recording starts its meters empty, not at the last level of the one before.
  await startRecording(page, bridge);
  expect(await barScale(page, 'micLevel')).toBe(0);
});

test.describe('warnings', () => {
  // The page shows what the native side says of each source and decides nothing of its own.
  const fine = { state: 'ok', level: -20, problem: false };
  const cases = [
    { name: 'both fine', mic: fine, system: fine, shown: [] },
    // A quiet but working source is not a problem; quiet system audio is normal.
    { name: 'both quiet', mic: { ...fine, level: -100 }, system: { ...fine, level: -100 }, shown: [] },
    { name: 'a silent microphone', mic: micSilent, system: fine, shown: [micSilent.warning] },
    // No microphone at all is not one to switch on.
    { name: 'no microphone', mic: micNone, system: fine, shown: [micNone.warning] },
    { name: 'the microphone lost', mic: micLost, system: fine, shown: [micLost.warning] },
    { name: 'no system audio', mic: fine, system: systemNone, shown: [systemNone.warning] },
    { name: 'system audio lost', mic: fine, system: systemLost, shown: [systemLost.warning] },
    { name: 'both lost', mic: micLost, system: systemLost, shown: [micLost.warning, systemLost.warning] },
    // A state is no warning unless the native side calls it a problem, whatever its name…
    { name: 'states not called problems', mic: { state: 'lost', problem: false }, system: { state: 'none' }, shown: [] },
    // …and one the page has never heard of is shown in the words it comes with.
    {
      name: 'a state the page does not know',
      mic: { state: 'tuning', problem: true, warning: 'Микрофон настраивается' },
      system: fine,
      shown: ['Микрофон настраивается'],
    },
    // A problem without words shows no empty line.
    { name: 'a problem without words', mic: { state: 'silent', problem: true }, system: { state: 'lost', problem: true, warning: 7 }, shown: [] },
  ];

  for (const { name, mic, system, shown } of cases) {
    test(name, async ({ page }) => {
      const bridge = await openRecordScreen(page, { frozenClock: true });
      await startRecording(page, bridge);
      await bridge.setNative({ mic: { level: -20, ...mic }, system: { level: -20, ...system } });
      await page.clock.runFor(TICK);
      await expect(page.locator('.warn:visible')).toHaveText(shown);
      for (const warning of await page.locator('.warn:visible').all()) {
        await expect(warning).toHaveCSS('color', DANGER);
        await expect(warning).toHaveCSS('font-size', '12.5px');
      }
      // The status line keeps its recording text and look whatever the sources do.
      await expect(page.locator('#status')).toHaveText('Идёт запись… звук с микрофона');
      await expect(page.locator('#status')).toHaveClass('status');

      // Recovery clears the line within a tick.
      await bridge.setNative({ mic: fine, system: fine });
      await page.clock.runFor(TICK);
      await expect(page.locator('.warn:visible')).toHaveCount(0);
    });
  }

  // The microphone found after all, then silent: the line says the new truth.
  test('the words follow the state', async ({ page }) => {
    const bridge = await openRecordScreen(page, { frozenClock: true });
    await startRecording(page, bridge);
    for (const mic of [micNone, micSilent, micLost]) {
      await bridge.setNative({ mic: { ...mic, level: -100 } });
      await page.clock.runFor(TICK);
      await expect(page.locator('#micWarn')).toHaveText(mic.warning);
    }
  });

  test('a warning ends with the recording', async ({ page }) => {
    const bridge = await openRecordScreen(page, { frozenClock: true });
    await startRecording(page, bridge);
    await bridge.setNative({ mic: { ...micLost, level: -100 }, system: { ...systemNone, level: -100 } });
    await page.clock.runFor(TICK);
    await expect(page.locator('.warn:visible')).toHaveCount(2);
    await page.click('#stopBtn');
    await expect(page.locator('.warn:visible')).toHaveCount(0);
  });
});

test('echo hint: while the speakers\' echo is removed, a quiet line under the meters; a warning outranks it', async ({
  page,
}) => {
  await page.setViewportSize({ width: 380, height: 520 });
  const bridge = await openRecordScreen(page, { frozenClock: true });
  const hint = page.locator('#echoHint');
  await startRecording(page, bridge);
  await page.clock.runFor(TICK);
  await expect(hint).toBeHidden();

  await bridge.setNative({ echo: 'cancelled' });
  await page.clock.runFor(TICK);
  await expect(hint).toBeVisible();
  await expect(hint).toHaveText(ECHO_HINT);
  // Advice, not an alarm: the meters' size, smaller than a warning, a grey no darker than the
  // meters' labels, not announced as an alert.
  const look = (id) =>
    page.evaluate((i) => {
      const el = document.getElementById(i);
      const s = getComputedStyle(el);
      const [r, g, b] = s.color.match(/\d+/g).map(Number);
      return {
        grey: Math.max(r, g, b) - Math.min(r, g, b) < 40,
        light: r + g + b,
        size: parseFloat(s.fontSize),
        role: el.getAttribute('role'),
      };
    }, id);
  const [quiet, warning, label] = [await look('echoHint'), await look('micWarn'), await look('micLabel')];
  expect(quiet.grey && !warning.grey).toBe(true);
  expect(quiet.light).toBeGreaterThanOrEqual(label.light);
  expect([quiet.size, quiet.role]).toEqual([label.size, null]);
  expect(quiet.size).toBeLessThan(warning.size);
  // Under the meters, at most two lines, inside the window, clear of the buttons.
  const box = (id) => page.locator(`#${id}`).boundingBox();
  const [meters, shown, stop] = [await box('meters'), await box('echoHint'), await box('stopBtn')];
  expect(shown.y).toBeGreaterThanOrEqual(meters.y + meters.height);
  expect(shown.height).toBeLessThanOrEqual(2 * quiet.size * 1.5);
  expect(shown.x).toBeGreaterThanOrEqual(0);
  expect(shown.x + shown.width).toBeLessThanOrEqual(380);
  expect(shown.y + shown.height).toBeLessThanOrEqual(stop.y);

  // A source's problem takes its place, and the hint comes back once the source recovers.
  await bridge.setNative({ mic: { ...micLost, level: -100 } });
  await page.clock.runFor(TICK);
  await expect(hint).toBeHidden();
  await expect(page.locator('#micWarn')).toBeVisible();
  await bridge.setNative({ mic: { state: 'ok', level: -30 } });
  await page.clock.runFor(TICK);
  await expect(hint).toBeVisible();

  // Gone with the recording; a new one starts without it until the native side says so.
  await page.click('#stopBtn');
  await expect(hint).toBeHidden();
  await bridge.resolve('stop_record', {});
  await startRecording(page, bridge);
  await expect(hint).toBeHidden();
  // Anything but "cancelled" is no reason for it.
  await bridge.setNative({ echo: 'none' });
  await page.clock.runFor(TICK);
  await expect(hint).toBeHidden();
  await bridge.setNative({ echo: 'tuning' });
  await page.clock.runFor(TICK);
  await expect(hint).toBeHidden();
});

test.describe('polling', () => {
  test('at least ten status reads a second while recording, none once it ends', async ({ page }) => {
    const bridge = await openRecordScreen(page, { frozenClock: true });
    // Before a recording starts the page asks once, at startup, whether one is running.
    await expect.poll(() => bridge.pollCount('recording_status')).toBe(1);
    await page.clock.runFor(2000);
    expect(await bridge.pollCount('recording_status')).toBe(1);
    await startRecording(page, bridge);
    const before = await bridge.pollCount('recording_status');
    await page.clock.runFor(2000);
    expect(await bridge.pollCount('recording_status')).toBeGreaterThanOrEqual(before + 20);

    await page.click('#stopBtn');
    const atStop = await bridge.pollCount('recording_status');
    // While the sending text shows, the page asks for the upload's progress instead.
    await page.clock.runFor(2000);
    expect(await bridge.pollCount('recording_status')).toBe(atStop);
    const uploadReads = await bridge.pollCount('upload_progress');
    expect(uploadReads).toBeGreaterThanOrEqual(4);

    await bridge.resolve('stop_record', {});
    await expect(page.locator('#status')).toHaveText('✓ Готово — встреча у вас в аккаунте.');
    const atEnd = await bridge.pollCount('upload_progress');
    await page.clock.runFor(10_000);
    expect(await bridge.pollCount('upload_progress')).toBe(atEnd);
    expect(await bridge.pollCount('recording_status')).toBe(atStop);
  });

  test('one question at a time: a slow answer delays the next, nothing piles up', async ({ page }) => {
    await freezeClock(page);
    const bridge = await FakeBridge.install(page, { is_logged_in: { value: true } }, { manual: ['recording_status'] });
    await page.goto('/index.html');
    // The startup's question whether a recording runs: none does.
    await bridge.resolve('recording_status', null);
    await startRecording(page, bridge);

    await page.clock.runFor(3000);
    expect(await bridge.pollCount('recording_status')).toBe(2);
    expect(await bridge.pendingCount('recording_status')).toBe(1);
    await bridge.resolve('recording_status', {
      seconds: 2.5,
      mic: { ...micSilent, level: -80 },
      system: { state: 'ok', level: -20, problem: false },
    });
    await expect(page.locator('#timer')).toHaveText('00:02');
    await expect(page.locator('#micWarn')).toBeVisible();
    // The answer came late, so the next question goes out at once.
    await page.clock.runFor(1);
    expect(await bridge.pollCount('recording_status')).toBe(3);

    // An answer that arrives after the stop belongs to a finished recording: it changes nothing.
    await page.click('#stopBtn');
    await bridge.resolve('recording_status', {
      seconds: 9,
      mic: { ...micLost, level: -100 },
      system: { ...systemLost, level: -100 },
    });
    await page.clock.runFor(1000);
    await expect(page.locator('#timer')).toHaveText('00:02');
    await expect(page.locator('#meters')).toBeHidden();
    await expect(page.locator('.warn:visible')).toHaveCount(0);
    expect(await bridge.pollCount('recording_status')).toBe(3);
  });

  test('a hidden window asks nothing; shown again it catches up at once', async ({ page }) => {
    const bridge = await openRecordScreen(page, { frozenClock: true });
    await startRecording(page, bridge);
    const setHidden = (hidden) =>
      page.evaluate((h) => {
        Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
        document.dispatchEvent(new Event('visibilitychange'));
      }, hidden);

    await setHidden(true);
    await page.clock.runFor(TICK);
    const whileHidden = await bridge.pollCount('recording_status');
    await page.clock.runFor(60_000);
    expect(await bridge.pollCount('recording_status')).toBe(whileHidden);

    await setHidden(false);
    await page.clock.runFor(1);
    await expect(page.locator('#timer')).toHaveText('01:00');
  });

  test('without native status the timer counts on its own', async ({ page }) => {
    await freezeClock(page);
    const bridge = await FakeBridge.install(page, {
      is_logged_in: { value: true },
      recording_status: { error: 'Неизвестная команда' },
    });
    await page.goto('/index.html');
    await startRecording(page, bridge);
    await page.clock.runFor(3000 + TICK);
    await expect(page.locator('#timer')).toHaveText('00:03');
    await expect(page.locator('.warn:visible')).toHaveCount(0);
    await expect(page.locator('#status')).toHaveText('Идёт запись… звук с микрофона');
  });
});
