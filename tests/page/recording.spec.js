// The record screen: starting, stopping and sending, the counter, and the overlaps a user can cause.
const { test, expect } = require('@playwright/test');
const { TICK, logIn, openRecordScreen, startRecording: startNative } = require('./fake-bridge');

const RECORDING = 'Идёт запись… звук с микрофона';
const SENDING = 'Отправляю в Talko и расшифровываю…';
const DONE = '✓ Готово — встреча у вас в аккаунте.';

// The recording indicator as the user sees it.
async function expectIndicator(page, on) {
  const live = on ? /\blive\b/ : /^(?!.*\blive\b)/;
  await expect(page.locator('#startBtn')).toBeVisible({ visible: !on });
  await expect(page.locator('#stopBtn')).toBeVisible({ visible: on });
  await expect(page.locator('#wave')).toHaveClass(live);
  await expect(page.locator('#timer')).toHaveClass(live);
}

async function startRecording(page, bridge) {
  await startNative(page, bridge);
  await expectIndicator(page, true);
}

test.describe('start', () => {
  test('success: indicator on, counter from 00:00, recording text', async ({ page }) => {
    const bridge = await openRecordScreen(page, { frozenClock: true });
    await page.click('#startBtn');
    // The start button is never disabled, and nothing changes before the answer.
    await expect(page.locator('#startBtn')).toBeEnabled();
    await expectIndicator(page, false);
    expect(await bridge.calls('start_record')).toEqual([{ cmd: 'start_record', args: {} }]);

    await bridge.resolve('start_record');
    await expectIndicator(page, true);
    await expect(page.locator('#timer')).toHaveText('00:00');
    await expect(page.locator('#status')).toHaveText(RECORDING);
    await expect(page.locator('#status')).toHaveClass('status');
    await page.clock.runFor(3000 + TICK);
    await expect(page.locator('#timer')).toHaveText('00:03');
  });

  test('rejection: error look, indicator stays off', async ({ page }) => {
    const bridge = await openRecordScreen(page);
    await page.click('#startBtn');
    await bridge.reject('start_record', 'Запись уже идёт');
    await expect(page.locator('#status')).toHaveText('Запись уже идёт');
    await expect(page.locator('#status')).toHaveClass('status err');
    await expectIndicator(page, false);
    await expect(page.locator('#timer')).toHaveText('00:00');
  });

  test('two quick clicks: the refused second shows its error while the first records', async ({ page }) => {
    const bridge = await openRecordScreen(page, { frozenClock: true });
    await page.click('#startBtn');
    await page.click('#startBtn');
    expect(await bridge.calls('start_record')).toHaveLength(2);
    await bridge.resolve('start_record');
    await bridge.reject('start_record', 'Запись уже идёт');

    await expectIndicator(page, true);
    await expect(page.locator('#status')).toHaveText('Запись уже идёт');
    await expect(page.locator('#status')).toHaveClass('status err');
    // One counter, one second per second.
    await page.clock.runFor(5000 + TICK);
    await expect(page.locator('#timer')).toHaveText('00:05');
  });
});

test.describe('stop and send', () => {
  const outcomes = [
    { name: 'success', answer: (b) => b.resolve('stop_record', { id: 42 }), text: DONE, look: 'status' },
    { name: 'empty-object success', answer: (b) => b.resolve('stop_record', {}), text: DONE, look: 'status' },
    {
      name: 'expired session',
      answer: (b) => b.reject('stop_record', 'Сессия истекла — войдите заново'),
      text: 'Сессия истекла — войдите заново',
      look: 'status err',
    },
    {
      name: 'service error',
      answer: (b) => b.reject('stop_record', 'Talko вернула ошибку (500 Internal Server Error)'),
      text: 'Talko вернула ошибку (500 Internal Server Error)',
      look: 'status err',
    },
  ];

  for (const { name, answer, text, look } of outcomes) {
    test(`${name}: indicator off first, button disabled during the call, outcome shown`, async ({ page }) => {
      const bridge = await openRecordScreen(page, { frozenClock: true });
      await startRecording(page, bridge);
      await page.clock.runFor(7000 + TICK);
      await expect(page.locator('#timer')).toHaveText('00:07');

      await page.click('#stopBtn');
      // Before any answer: the indicator is off, the counter frozen at the recorded length.
      await expectIndicator(page, false);
      await expect(page.locator('#status')).toHaveText(SENDING);
      await expect(page.locator('#status')).toHaveClass('status');
      await expect(page.locator('#stopBtn')).toBeDisabled();
      expect(await bridge.calls('stop_record')).toEqual([{ cmd: 'stop_record', args: {} }]);
      await page.clock.runFor(4000);
      await expect(page.locator('#timer')).toHaveText('00:07');

      await answer(bridge);
      await expect(page.locator('#status')).toHaveText(text);
      await expect(page.locator('#status')).toHaveClass(look);
      await expect(page.locator('#stopBtn')).toBeEnabled();
      // Whatever the outcome, the page stays on the record screen, ready to record again.
      await expect(page.locator('#rec')).toBeVisible();
      await expectIndicator(page, false);
      await expect(page.locator('#timer')).toHaveText('00:07');
    });
  }
});

test('the counter shows the native recorded time through the minutes, uncapped', async ({ page }) => {
  const bridge = await openRecordScreen(page, { frozenClock: true });
  await startRecording(page, bridge);
  // The native clock decides, whatever the page's own clock says: seconds are floored, never rounded.
  const marks = [
    [59.5, '00:59'],
    [60, '01:00'],
    [61.5, '01:01'],
    [3599.5, '59:59'],
    [3600, '60:00'],
    [6000, '100:00'],
  ];
  for (const [at, text] of marks) {
    await bridge.setRecordedSeconds(at);
    await page.clock.runFor(TICK);
    await expect(page.locator('#timer')).toHaveText(text);
  }
});

test('logout during a recording and back: the counter keeps running out of sight', async ({ page }) => {
  const bridge = await openRecordScreen(page, { frozenClock: true });
  await startRecording(page, bridge);
  await page.clock.runFor(5000);

  await page.click('#logout');
  await bridge.resolve('logout');
  await expect(page.locator('#login')).toBeVisible();
  await page.clock.runFor(10_000 + TICK);

  await logIn(page, bridge);
  await expectIndicator(page, true);
  await expect(page.locator('#timer')).toHaveText('00:15');
  await page.clock.runFor(1000);
  await expect(page.locator('#timer')).toHaveText('00:16');
  // Nothing on the page stopped the native recording.
  expect((await bridge.calls()).map((c) => c.cmd)).toEqual([
    'is_logged_in',
    'unsent_meetings',
    'start_record',
    'unsent_meetings',
    'logout',
    'login',
    'unsent_meetings',
  ]);
});

test.describe('a new recording while the last one is still uploading', () => {
  const outcomes = [
    { name: 'upload succeeds', answer: (b) => b.resolve('stop_record', {}), text: DONE, look: 'status' },
    {
      name: 'upload fails',
      answer: (b) => b.reject('stop_record', 'Ошибка загрузки: Timeout was reached'),
      text: 'Ошибка загрузки: Timeout was reached',
      look: 'status err',
    },
  ];

  for (const { name, answer, text, look } of outcomes) {
    test(`${name}: the outcome overwrites the status, the new recording goes on`, async ({ page }) => {
      const bridge = await openRecordScreen(page, { frozenClock: true });
      await startRecording(page, bridge);
      await page.clock.runFor(7000);
      await page.click('#stopBtn');
      await expect(page.locator('#startBtn')).toBeEnabled();

      await page.click('#startBtn');
      await bridge.resolve('start_record');
      await expectIndicator(page, true);
      await expect(page.locator('#timer')).toHaveText('00:00');
      await expect(page.locator('#status')).toHaveText(RECORDING);
      await page.clock.runFor(2000);

      await answer(bridge);
      await expect(page.locator('#status')).toHaveText(text);
      await expect(page.locator('#status')).toHaveClass(look);
      await expectIndicator(page, true);
      await page.clock.runFor(1000 + TICK);
      await expect(page.locator('#timer')).toHaveText('00:03');
    });
  }
});
