// Pausing a recording from the page: the "Пауза" / "Продолжить" button under the stop button,
// what the page shows while paused, a stop while paused, and that everything still fits the
// 380 × 520 window.
const { test, expect } = require('@playwright/test');
const { SOURCE_WARNINGS, callPage, openRecordScreen, startRecording } = require('./fake-bridge');
const { expectFitsTheWindow } = require('./window-fit');

const RECORDING = 'Идёт запись… звук с микрофона';
const PAUSED = 'Запись на паузе';

test('pause and go on: the button, the status line and the wave follow the native answer', async ({ page }) => {
  const bridge = await openRecordScreen(page);
  await expect(page.locator('#pauseBtn')).toBeHidden();
  await startRecording(page, bridge);
  await expect(page.locator('#pauseBtn')).toHaveText('Пауза');

  await page.click('#pauseBtn');
  await expect(page.locator('#pauseBtn')).toBeDisabled();
  // Nothing changes until the native side has paused.
  await expect(page.locator('#status')).toHaveText(RECORDING);
  await bridge.resolve('pause_record');
  await expect(page.locator('#pauseBtn')).toHaveText('Продолжить');
  await expect(page.locator('#pauseBtn')).toBeEnabled();
  await expect(page.locator('#status')).toHaveText(PAUSED);
  await expect(page.locator('#wave')).not.toHaveClass(/live/);
  await expect(page.locator('#timer')).toHaveClass(/live/);

  await page.click('#pauseBtn');
  await bridge.resolve('resume_record');
  await expect(page.locator('#pauseBtn')).toHaveText('Пауза');
  await expect(page.locator('#status')).toHaveText(RECORDING);
  await expect(page.locator('#wave')).toHaveClass(/live/);
  expect((await bridge.calls()).map((c) => c.cmd)).toEqual([
    'is_logged_in',
    'unsent_meetings',
    'start_record',
    'pause_record',
    'resume_record',
  ]);
});

test('a refused pause shows its text and changes nothing else', async ({ page }) => {
  const bridge = await openRecordScreen(page);
  await startRecording(page, bridge);
  await page.click('#pauseBtn');
  await bridge.reject('pause_record', 'Запись не идёт');
  await expect(page.locator('#status')).toHaveText('Запись не идёт');
  await expect(page.locator('#status')).toHaveClass('status err');
  await expect(page.locator('#pauseBtn')).toHaveText('Пауза');
});

test('stop while paused sends as ever, and the next recording starts unpaused', async ({ page }) => {
  const bridge = await openRecordScreen(page);
  await startRecording(page, bridge);
  await page.click('#pauseBtn');
  await bridge.resolve('pause_record');
  await page.click('#stopBtn');
  await expect(page.locator('#pauseBtn')).toBeHidden();
  await bridge.resolve('stop_record', {});
  await expect(page.locator('#status')).toHaveText('✓ Готово — встреча у вас в аккаунте.');
  await startRecording(page, bridge);
  await expect(page.locator('#pauseBtn')).toHaveText('Пауза');
  await expect(page.locator('#status')).toHaveText(RECORDING);
});

test('a pause answered after the stop does not touch the finished recording', async ({ page }) => {
  const bridge = await openRecordScreen(page);
  await startRecording(page, bridge);
  await page.click('#pauseBtn');
  await page.click('#stopBtn');
  await bridge.resolve('pause_record');
  await expect(page.locator('#status')).toHaveText('Отправляю в Talko и расшифровываю…');
  await expect(page.locator('#wave')).not.toHaveClass(/live/);
});

test('at 380 × 520 everything of a paused recording with a held meeting fits, nothing overlaps', async ({ page }) => {
  await page.setViewportSize({ width: 380, height: 520 });
  const bridge = await openRecordScreen(page);
  await bridge.setNative({ unsent: [{ id: 1, seconds: 60, error: 'x' }], mic: { ...SOURCE_WARNINGS.micSilent, level: -80 } });
  await callPage(page, 'unsent-list.js', 'refreshUnsent');
  await startRecording(page, bridge);
  await page.click('#pauseBtn');
  await bridge.resolve('pause_record');
  await expect(page.locator('#micWarn')).toBeVisible();
  await expectFitsTheWindow(
    page,
    ['unsent', 'wave', 'timer', 'status', 'micWarn', 'stopBtn', 'pauseBtn', 'myMeetings', 'logout'],
    ['unsent', 'wave', 'timer', 'status', 'micWarn', 'stopBtn', 'pauseBtn', 'myMeetings'],
  );
});
